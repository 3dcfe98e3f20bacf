#include "Castra/core/ReplyWriter.h"

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

std::string CheckedName(std::string_view Name) {
  if (!kovel::IsXmlElementName(Name)) throw kovel::EXMLDocError("invalid element name \"" + std::string(Name) + "\"");
  return std::string(Name);
}

void SetNodeText(pugi::xml_node Node, std::string_view Text) { TXmlElement::SetNodeText(Node, Text); }

pugi::xml_node AppendElement(pugi::xml_node Parent, std::string_view Name) {
  return TXmlElement::Append(Parent, Name);
}

}  // namespace

// ---------------------------------------------------------------- reply

void TReplyWriter::Start(std::string_view ReqMsgID) {
  kovel::BuildReplyDoc(ReqMsgID, FDoc);
  FCacheable = false;
}

void TReplyWriter::Result(std::string_view Status, std::string_view ErrorText,
                          std::string_view ErrorCode) {
  kovel::SetReplyResultDoc(FDoc, Status, ErrorText, ErrorCode);
}

std::string TReplyWriter::Status() const { return kovel::GetPathText(FDoc, "Reply/Result"); }

void TReplyWriter::Node(std::string_view Name, std::string_view Value) {
  SetNodeText(kovel::EnsurePath(FDoc, "Reply/" + CheckedName(Name)), Value);
}

void TReplyWriter::Node(std::string_view Name, std::int64_t Value) { Node(Name, std::to_string(Value)); }

void TReplyWriter::NodeEscaped(std::string_view Name, std::string_view Value) {
  Node(Name, kovel::XmtReplaceXMLText(Value, true));
}

std::string TReplyWriter::NodeText(std::string_view Name) const {
  return kovel::GetPathText(FDoc, "Reply/" + std::string(Name));
}

TXmlElement TReplyWriter::Block(std::string_view Name) {
  return TXmlElement(AppendElement(FDoc.document_element(), Name));
}

TXmlElement TReplyWriter::ReplyBlock(std::string_view Name) {
  return TXmlElement(AppendElement(kovel::FindPath(FDoc, "Reply"), Name));
}

TXmlElement TReplyWriter::CopyBlock(const pugi::xml_node& Subtree) {
  return TXmlElement(FDoc.document_element()).Copy(Subtree);
}

void TReplyWriter::Assign(const kovel::Lines& Lines) {
  FCacheable = false;
  kovel::LoadLines(FDoc, Lines);
}

void TReplyWriter::Assign(pugi::xml_document&& Doc) {
  FCacheable = false;
  FDoc = std::move(Doc);
}

void TReplyWriter::AddRepeater() { kovel::AddRepeaterDoc(FDoc); }

kovel::Lines TReplyWriter::Lines() const {
  if (Empty()) return {};
  return kovel::SaveLines(FDoc);
}

}  // namespace castra
