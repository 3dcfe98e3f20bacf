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

void TReplyWriter::Settle() const {
  if (!FEnvelope.Pending) return;
  // Made first, then marked made: a reply that could not be made stays
  // pending, its frame as it was.
  kovel::MakeReplyAround(FDoc, Texts());
  FEnvelope.Pending = false;
}

void TReplyWriter::Drop() {
  ++FGeneration;
  FEnvelope.Pending = false;
  FDoc.reset();
}

TReplyWriter::~TReplyWriter() {
  try {
    Settle();
  } catch (...) {
    // Out of memory: no reply rather than a frame without its envelope.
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
  kovel::StartReplyFrame(FDoc);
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
  kovel::SetReplyResultDoc(FDoc, Status, ErrorText, ErrorCode);
}

std::string TReplyWriter::Status() const {
  Settle();
  return kovel::GetPathText(FDoc, "Reply/Result");
}

void TReplyWriter::Node(std::string_view Name, std::string_view Value) {
  const std::string name = CheckedName(Name);
  // Reply/<Name> of a reply made around the frame is the frame's first
  // Reply child of that name, or one made last, unless the envelope holds
  // it: the frame takes it without making the reply.
  if (FEnvelope.Pending && !kovel::IsReplyEnvelopeElement(name)) {
    const pugi::xml_node reply = FDoc.document_element().first_child();
    pugi::xml_node node = reply.child(name.c_str());
    if (!node) node = TXmlElement::Append(reply, name);
    SetNodeText(node, Value);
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

// A frame and a made reply have their blocks' places alike: the end of the
// document's element, and of its first child Reply.
TXmlElement TReplyWriter::Block(std::string_view Name) {
  return TXmlElement(TXmlElement::Append(FDoc.document_element(), Name), FGeneration);
}

TXmlElement TReplyWriter::ReplyBlock(std::string_view Name) {
  return TXmlElement(TXmlElement::Append(FDoc.document_element().child("Reply"), Name), FGeneration);
}

TXmlElement TReplyWriter::CopyBlock(const pugi::xml_node& Subtree) {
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
  if (!FEnvelope.Pending || !kovel::WriteReplyBytes(bytes, Texts(), FDoc)) {
    Settle();
    bytes = kovel::SaveBytes(FDoc);
  }
  Drop();
  return bytes;
}

}  // namespace castra
