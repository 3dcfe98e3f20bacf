// TReplyWriter: how a handler writes its reply. No handler writes markup:
// the result, single results under Reply and payload blocks are set
// through the writer, every value is escaped by the one serialiser, and
// the reply is serialised once, when it leaves the server. The values the
// protocol escapes twice go through NodeEscaped and AddEscaped, so the
// second escaping is visible where it is written.
//
// Payload blocks are built with kovel::TXmlElement: element and attribute
// names are checked (a name that would not parse again raises
// kovel::EXMLDocError), values are stored as text.
//
// How a reply is kept. A reply started (Start) keeps its envelope (header
// and result) as texts, and its payload blocks and single results (Node)
// in a draft (kovel::TXmlDraft), apart from the document. The document is
// made, the envelope first and the draft's blocks into it, when something
// reads the tree or changes the envelope (Doc(), Status(), NodeText(),
// Lines(), AddRepeater(), CopyBlock(), a Node() of one of the envelope's
// own elements, a block asked for its node) and at the end of the writer;
// the tree is then the same whenever it is made, and the blocks go on as
// its nodes. A reply that only leaves the server is written by TakeBytes()
// from the envelope's texts (the reply template cut where they go) and the
// draft, never made: that is most of what a small reply costs, and what
// the server's requests per second rest on (bench_server).
//
// Two rules follow for a handler's author:
// - Read and change the reply through the writer (Doc() for the tree),
//   never through the document given to its constructor: until the
//   writer makes the reply, that document holds nothing of it.
// - A block (the TXmlElement of Block, ReplyBlock or CopyBlock, and every
//   element made from it) never outlives its reply. Start(), Clear(),
//   Assign() and TakeBytes() drop the reply and its blocks; a block kept
//   across them and used raises std::logic_error. One kept past the
//   writer's own end is a fault no check catches.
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
  // The reply is made, if it was not yet; when memory runs out there, the
  // document is left with no reply rather than half of one.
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
  void Clear();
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
  // Takes the reply away as the bytes the transport sends (kovel::SaveBytes
  // of its tree), written without making the reply where it was not made
  // yet; "" for no reply. A reply that cannot be written as itself (a
  // name CP932 cannot hold in a Shift_JIS reply) is sent as a Fail
  // (ERR01001) naming the reason instead. The writer holds no reply
  // afterwards (as after Clear): this is the last thing done with a reply.
  std::string TakeBytes();

  // Set by a handler whose reply may be kept in the reply cache (USER
  // GetUser after it read the user document).
  void SetCacheable(bool On) { FCacheable = On; }
  bool Cacheable() const { return FCacheable; }

 private:
  // The texts of a reply started and not yet made.
  struct TEnvelope {
    bool Pending = false;
    bool HasResult = false;
    std::time_t Second = -1;
    std::string MsgID, ReqMsgID;
    std::string_view Result[3];  // views of the three below
    std::string Status, ErrorText, ErrorCode;
  };

  // Makes the envelope, if it is pending (all or nothing).
  void SettleEnvelope() const;
  // Makes the reply: the envelope, then the draft's blocks into it.
  void Settle() const;
  // Drops the reply, its draft and its nodes; the blocks made so far are
  // dead.
  void Drop();
  // The envelope's texts as the reply's maker takes them.
  kovel::TReplyTexts Texts() const;

  pugi::xml_document& FDoc;
  mutable TEnvelope FEnvelope;
  // The blocks and single results of a reply not made yet.
  mutable kovel::TXmlDraft FDraft;
  // Counted up whenever the reply's blocks are dropped (TXmlElement).
  std::uint64_t FGeneration = 0;
  bool FCacheable = false;
};

}  // namespace castra
