#include "Castra/core/ReplyWriter.h"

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
  FEnvelope.Pending = false;
  kovel::MakeReply(FDoc, Texts());
}

void TReplyWriter::Settle() const {
  SettleEnvelope();
  FDraft.Settle();
}

TReplyWriter::~TReplyWriter() {
  try {
    Settle();
  } catch (...) {
    // Out of memory: the reply is what the tree holds.
  }
}

kovel::TReplyTexts TReplyWriter::Texts() const {
  kovel::TReplyTexts texts{FEnvelope.MsgID, FEnvelope.ReqMsgID, FEnvelope.Second, nullptr};
  if (FEnvelope.HasResult) texts.Result = FEnvelope.Result;
  return texts;
}

void TReplyWriter::Start(std::string_view ReqMsgID) {
  FDraft.Clear();
  FDoc.reset();
  FEnvelope.Pending = true;
  FEnvelope.HasResult = false;
  FEnvelope.Second = kovel::ReplySecond();
  FEnvelope.MsgID = kovel::XmtNewMessageIDStr();
  FEnvelope.ReqMsgID = ReqMsgID;
  FCacheable = false;
}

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
  return kovel::GetPathText(FDoc, "Reply/Result"); }

void TReplyWriter::Node(std::string_view Name, std::string_view Value) {
  Settle();
  SetNodeText(kovel::EnsurePath(FDoc, "Reply/" + CheckedName(Name)), Value);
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
  return FDraft.Top(kovel::TXmlDraft::TPlace::Root, Name);
}

TXmlElement TReplyWriter::ReplyBlock(std::string_view Name) {
  if (!FEnvelope.Pending && !kovel::TXmlDraft::PlaceIn(FDoc, kovel::TXmlDraft::TPlace::Reply))
    throw kovel::EXMLDocError("the reply has no place for \"" + std::string(Name) + "\"");
  return FDraft.Top(kovel::TXmlDraft::TPlace::Reply, Name);
}

TXmlElement TReplyWriter::CopyBlock(const pugi::xml_node& Subtree) {
  Settle();
  return TXmlElement(FDoc.document_element()).Copy(Subtree);
}

void TReplyWriter::Assign(const kovel::Lines& Lines) {
  FCacheable = false;
  FEnvelope.Pending = false;
  FDraft.Clear();
  kovel::LoadLines(FDoc, Lines);
}

void TReplyWriter::Assign(pugi::xml_document&& Doc) {
  FCacheable = false;
  FEnvelope.Pending = false;
  FDraft.Clear();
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

std::string TReplyWriter::Bytes() {
  if (Empty()) return {};
  std::string bytes;
  if (!FEnvelope.Pending || !kovel::WriteReplyBytes(bytes, Texts(), FDraft)) {
    SettleEnvelope();
    bytes = kovel::SaveBytes(FDoc, FDraft);
  }
  FEnvelope.Pending = false;
  FDraft.Clear();
  return bytes;
}

}  // namespace castra
