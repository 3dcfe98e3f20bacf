#include "Castra/core/ReplyWriter.h"

#include <new>

#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

std::string CheckedName(std::string_view Name) {
  if (!kovel::IsXmlElementName(Name)) throw kovel::EXMLDocError("invalid element name \"" + std::string(Name) + "\"");
  return std::string(Name);
}

void SetNodeText(pugi::xml_node Node, std::string_view Text) { TXmlElement::SetNodeText(Node, Text); }

}  // namespace

// ---------------------------------------------------------------- reply

void TReplyWriter::SettleEnvelope() const {
  if (!FEnvelope.Pending) return;
  // Made first, then marked made: a reply that could not be made stays
  // pending, and the tree holds nothing of it.
  kovel::MakeReply(FDoc, Texts());
  // A reply made without its Reply is one the library ran out of memory
  // for.
  if (!FDoc.document_element().child("Reply")) {
    FDoc.reset();
    throw std::bad_alloc();
  }
  FEnvelope.Pending = false;
}

void TReplyWriter::Settle() const {
  SettleEnvelope();
  FDraft.Settle();
}

void TReplyWriter::Drop() {
  ++FGeneration;
  FEnvelope.Pending = false;
  FDraft.Clear();
  FDoc.reset();
}

TReplyWriter::~TReplyWriter() {
  try {
    Settle();
  } catch (...) {
    // Out of memory: no reply rather than blocks without their envelope,
    // or an envelope without its blocks.
    FDoc.reset();
  }
}

kovel::TReplyTexts TReplyWriter::Texts() const {
  kovel::TReplyTexts texts{FEnvelope.MsgID, FEnvelope.ReqMsgID, FEnvelope.Second, nullptr};
  if (FEnvelope.HasResult) texts.Result = FEnvelope.Result;
  return texts;
}

void TReplyWriter::Start(std::string_view ReqMsgID) {
  Drop();
  FEnvelope.Pending = true;
  FEnvelope.HasResult = false;
  FEnvelope.Second = kovel::ReplySecond();
  FEnvelope.MsgID = kovel::XmtNewMessageIDStr();
  FEnvelope.ReqMsgID = ReqMsgID;
  FCacheable = false;
}

void TReplyWriter::Clear() { Drop(); }

void TReplyWriter::Result(std::string_view Status, std::string_view ErrorText,
                          std::string_view ErrorCode) {
  if (FEnvelope.Pending) {
    FEnvelope.HasResult = true;
    FEnvelope.Status = Status;
    FEnvelope.ErrorText = ErrorText;
    FEnvelope.ErrorCode = ErrorCode;
    FEnvelope.Result[0] = FEnvelope.Status;
    FEnvelope.Result[1] = FEnvelope.ErrorText;
    FEnvelope.Result[2] = FEnvelope.ErrorCode;
    return;
  }
  Settle();
  kovel::SetReplyResultDoc(FDoc, Status, ErrorText, ErrorCode);
}

std::string TReplyWriter::Status() const {
  Settle();
  return kovel::GetPathText(FDoc, "Reply/Result");
}

void TReplyWriter::Node(std::string_view Name, std::string_view Value) {
  const std::string name = CheckedName(Name);
  // Reply/<Name> is the first Reply child of that name, or one made last.
  // While the reply is a draft, that is the first block of the Reply place
  // of that name (a single result set before, or a ReplyBlock), unless the
  // envelope holds it.
  if (FEnvelope.Pending && !kovel::IsReplyEnvelopeElement(name)) {
    constexpr auto kReply = kovel::TXmlDraft::TPlace::Reply;
    if (const std::int32_t made = FDraft.FindTop(kReply, name); made >= 0) {
      FDraft.SetText(made, Value);
    } else {
      FDraft.Top(kReply, name, Value);
    }
    return;
  }
  Settle();
  SetNodeText(kovel::EnsurePath(FDoc, "Reply/" + name), Value);
}

void TReplyWriter::Node(std::string_view Name, std::int64_t Value) { Node(Name, std::to_string(Value)); }

void TReplyWriter::NodeEscaped(std::string_view Name, std::string_view Value) {
  Node(Name, kovel::XmtReplaceXMLText(Value, true));
}

std::string TReplyWriter::NodeText(std::string_view Name) const {
  Settle();
  return kovel::GetPathText(FDoc, "Reply/" + std::string(Name));
}

TXmlElement TReplyWriter::Block(std::string_view Name) {
  // A reply made already has its place, or none.
  if (!FEnvelope.Pending && !FDoc.document_element())
    throw kovel::EXMLDocError("the reply has no place for \"" + std::string(Name) + "\"");
  return TXmlElement(FDraft, FDraft.Top(kovel::TXmlDraft::TPlace::Root, Name), FGeneration);
}

TXmlElement TReplyWriter::ReplyBlock(std::string_view Name) {
  if (!FEnvelope.Pending && !kovel::TXmlDraft::PlaceIn(FDoc, kovel::TXmlDraft::TPlace::Reply))
    throw kovel::EXMLDocError("the reply has no place for \"" + std::string(Name) + "\"");
  return TXmlElement(FDraft, FDraft.Top(kovel::TXmlDraft::TPlace::Reply, Name), FGeneration);
}

TXmlElement TReplyWriter::CopyBlock(const pugi::xml_node& Subtree) {
  Settle();
  return TXmlElement(FDoc.document_element(), FGeneration).Copy(Subtree);
}

void TReplyWriter::Assign(const kovel::Lines& Lines) {
  Drop();
  FCacheable = false;
  kovel::LoadLines(FDoc, Lines);
}

void TReplyWriter::Assign(pugi::xml_document&& Doc) {
  Drop();
  FCacheable = false;
  FDoc = std::move(Doc);
}

void TReplyWriter::AddRepeater() {
  Settle();
  kovel::AddRepeaterDoc(FDoc);
}

kovel::Lines TReplyWriter::Lines() const {
  if (Empty()) return {};
  Settle();
  return kovel::SaveLines(FDoc);
}

std::string TReplyWriter::TakeBytes() {
  if (Empty()) return {};
  std::string bytes;
  if (!FEnvelope.Pending || !kovel::WriteReplyBytes(bytes, Texts(), FDraft)) {
    Settle();
    try {
      bytes = kovel::SaveBytes(FDoc);
    } catch (const kovel::EXMLSaveError& e) {
      // A reply that cannot be written as itself in its encoding (a name
      // CP932 cannot hold in a Shift_JIS reply) is not sent: its request
      // is answered with the reason.
      Start(kovel::GetPathText(FDoc, "Reply/ReqMsgID"));
      Fail(std::string("the reply cannot be sent: ") + e.what());
      Settle();
      bytes = kovel::SaveBytes(FDoc);
    }
  }
  Drop();
  return bytes;
}

}  // namespace castra
