// TReplyWriter: how a handler writes its reply. The reply is a document
// tree from the first line to the last: the skeleton, the result, single
// results under Reply and payload blocks before the end of Message are all
// nodes, so every value is escaped by the one serialiser and the reply is
// serialised once, when it leaves the server. No handler writes markup.
// The values the protocol escapes twice go through NodeEscaped and
// AddEscaped, so the second escaping is visible where it is written.
//
// TXmlElement is the builder for payload blocks: element and attribute
// names are checked (a name that would not parse again raises
// kovel::EXMLDocError), values are stored as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "Castra/core/ErrorCodes.h"
#include "kovel/Lines.h"

namespace castra {

class TXmlElement {
 public:
  TXmlElement() = default;
  explicit TXmlElement(pugi::xml_node Node) : FNode(Node) {}

  // A new last child element, empty or holding Text.
  TXmlElement Add(std::string_view Name);
  TXmlElement Add(std::string_view Name, std::string_view Text);
  TXmlElement Add(std::string_view Name, std::int64_t Value);
  // A new last child holding Text already escaped once, as
  // TReplyWriter::NodeEscaped.
  TXmlElement AddEscaped(std::string_view Name, std::string_view Text);
  // Replaces the element's content with Text.
  TXmlElement& SetText(std::string_view Text);
  // Sets (or adds) an attribute.
  TXmlElement& Attr(std::string_view Name, std::string_view Value);
  // A deep copy of Subtree (element, its attributes, texts and children) as
  // the last child.
  TXmlElement Copy(const pugi::xml_node& Subtree);

  pugi::xml_node Node() const { return FNode; }

 private:
  pugi::xml_node FNode;
};

class TReplyWriter {
 public:
  explicit TReplyWriter(pugi::xml_document& Doc) : FDoc(Doc) {}

  pugi::xml_document& Doc() { return FDoc; }
  const pugi::xml_document& Doc() const { return FDoc; }

  // A fresh reply skeleton to the request ReqMsgID (a new MsgID, date,
  // time and sender), dropping whatever the reply held.
  void Start(std::string_view ReqMsgID);
  // No reply at all: the transport then sends none.
  void Clear() { FDoc.reset(); }
  bool Empty() const { return !FDoc.document_element(); }

  // Reply/Result, Reply/ErrorText (with the protocol's text escaping) and
  // Reply/ErrorCode.
  void Result(std::string_view Status, std::string_view ErrorText, std::string_view ErrorCode);
  void Success() { Result("Success", "", ""); }
  void Fail(std::string_view ErrorText, std::string_view Code = ErrorCode::General) {
    Result("Fail", ErrorText, Code);
  }
  // Reply/Result as it stands.
  std::string Status() const;

  // A single result: the text of Reply/<Name>, created last under Reply.
  void Node(std::string_view Name, std::string_view Value);
  void Node(std::string_view Name, std::int64_t Value);
  // Reply/<Name> holding Value in the protocol's text escaping ("&" as
  // "@#38;", "*" as "@#42;" ...), which the serialiser's markup escaping
  // then wraps: escaped twice on the wire, on purpose. Peers read these
  // values (a device's text, a script's reply data, a stored key, a mail
  // header) with the protocol's unescaping after the document's own.
  // Writing one with Node changes what every peer reads; never "fix" one
  // of these calls.
  void NodeEscaped(std::string_view Name, std::string_view Value);
  std::string NodeText(std::string_view Name) const;

  // A payload block: a new element at the end of Message (where list and
  // document blocks go), or at the end of Reply.
  TXmlElement Block(std::string_view Name);
  TXmlElement ReplyBlock(std::string_view Name);
  // A deep copy of Subtree at the end of Message.
  TXmlElement CopyBlock(const pugi::xml_node& Subtree);

  // Takes a whole reply that came from elsewhere (a repeater, a cached
  // reply). Raises kovel::EXMLDocError when Lines do not parse; the reply
  // is then empty.
  void Assign(const kovel::Lines& Lines);
  // The same with a reply document, taken as it is.
  void Assign(pugi::xml_document&& Doc);
  // Adds this host under Header/Repeater.
  void AddRepeater();

  // The reply as lines, for callers that keep lines (cache, backup).
  kovel::Lines Lines() const;

  // Set by a handler whose reply may be kept in the reply cache (USER
  // GetUser after it read the user document).
  void SetCacheable(bool On) { FCacheable = On; }
  bool Cacheable() const { return FCacheable; }

 private:
  pugi::xml_document& FDoc;
  bool FCacheable = false;
};

}  // namespace castra
