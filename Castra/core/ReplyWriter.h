// TReplyWriter: how a handler writes its reply. The reply is a document
// tree from the first line to the last: the skeleton, the result, single
// results under Reply and payload blocks before the end of Message are all
// nodes, so every value is escaped by the one serialiser and the reply is
// serialised once, when it leaves the server. No handler writes markup.
// The values the protocol escapes twice go through NodeEscaped and
// AddEscaped, so the second escaping is visible where it is written.
//
// Payload blocks are built with kovel::TXmlElement: element and attribute
// names are checked (a name that would not parse again raises
// kovel::EXMLDocError), values are stored as text.
//
// The tree is made as late as it is needed: a reply started (Start) keeps
// its ids and result as texts, and its payload blocks as a draft
// (kovel::TXmlDraft), until something reads or changes the tree. Doc() and
// every other reading or change make the tree first, and so does the end
// of the writer; the tree is the same whenever it is made. A reply that
// only leaves the server is written from those texts by Bytes(), never
// built node by node.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "Castra/core/ErrorCodes.h"
#include "kovel/KovelTools.h"
#include "kovel/Lines.h"
#include "kovel/XmlElement.h"

namespace castra {

// The element builder of payload blocks (kovel/XmlElement.h).
using kovel::TXmlElement;

class TReplyWriter {
 public:
  explicit TReplyWriter(pugi::xml_document& Doc) : FDoc(Doc), FDraft(Doc) {
    FDraft.SetPrepare([](void* Self) { static_cast<const TReplyWriter*>(Self)->SettleEnvelope(); }, this);
  }
  TReplyWriter(const TReplyWriter&) = delete;
  TReplyWriter& operator=(const TReplyWriter&) = delete;
  // The reply's tree is made, if it was not yet.
  ~TReplyWriter();

  pugi::xml_document& Doc() {
    Settle();
    return FDoc;
  }
  const pugi::xml_document& Doc() const {
    Settle();
    return FDoc;
  }

  // A fresh reply skeleton to the request ReqMsgID (a new MsgID, date,
  // time and sender), dropping whatever the reply held.
  void Start(std::string_view ReqMsgID);
  // No reply at all: the transport then sends none.
  void Clear() {
    FDraft.Clear();
    FEnvelope.Pending = false;
    FDoc.reset();
  }
  bool Empty() const { return !FEnvelope.Pending && !FDoc.document_element(); }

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
  // The reply's bytes as the transport sends them (kovel::SaveBytes of its
  // tree), written from the texts and the draft where the tree was not
  // made yet; "" for no reply. What was not in the tree stays out of it:
  // this is for a caller that reads the reply no more.
  std::string Bytes();

  // Set by a handler whose reply may be kept in the reply cache (USER
  // GetUser after it read the user document).
  void SetCacheable(bool On) { FCacheable = On; }
  bool Cacheable() const { return FCacheable; }

 private:
  // A reply started and not yet made in the tree.
  struct TEnvelope {
    bool Pending = false;
    bool HasResult = false;
    std::time_t Second = -1;
    std::string MsgID, ReqMsgID;
    std::string_view Result[3];  // views of the three below
    std::string Status, ErrorText, ErrorCode;
  };

  // Makes the reply's tree: the envelope, then the draft's blocks.
  void Settle() const;
  void SettleEnvelope() const;
  // The envelope's texts as the reply's maker takes them.
  kovel::TReplyTexts Texts() const;

  pugi::xml_document& FDoc;
  mutable TEnvelope FEnvelope;
  mutable kovel::TXmlDraft FDraft;
  bool FCacheable = false;
};

}  // namespace castra
