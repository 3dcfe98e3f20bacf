#include "Castra/core/ReplyWriter.h"

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

// True when Name can stand as an element or attribute name.
bool IsXmlName(std::string_view Name) {
  if (Name.empty()) return false;
  for (size_t i = 0; i < Name.size(); i++) {
    unsigned char c = static_cast<unsigned char>(Name[i]);
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!(letter || (i > 0 && other))) return false;
  }
  return true;
}

std::string CheckedName(std::string_view Name) {
  if (!IsXmlName(Name)) throw kovel::EXMLDocError("invalid element name \"" + std::string(Name) + "\"");
  return std::string(Name);
}

void SetNodeText(pugi::xml_node Node, std::string_view Text) {
  while (Node.first_child()) Node.remove_child(Node.first_child());
  if (!Text.empty()) Node.append_child(pugi::node_pcdata).set_value(Text.data(), Text.size());
}

pugi::xml_node AppendElement(pugi::xml_node Parent, std::string_view Name) {
  if (!Parent) throw kovel::EXMLDocError("the reply has no place for \"" + std::string(Name) + "\"");
  return Parent.append_child(CheckedName(Name).c_str());
}

}  // namespace

// ---------------------------------------------------------------- element

TXmlElement TXmlElement::Add(std::string_view Name) { return TXmlElement(AppendElement(FNode, Name)); }

TXmlElement TXmlElement::Add(std::string_view Name, std::string_view Text) {
  TXmlElement e = Add(Name);
  e.SetText(Text);
  return e;
}

TXmlElement TXmlElement::AddEscaped(std::string_view Name, std::string_view Text) {
  return Add(Name, kovel::XmtReplaceXMLText(Text, true));
}

TXmlElement TXmlElement::Add(std::string_view Name, std::int64_t Value) {
  return Add(Name, std::to_string(Value));
}

TXmlElement& TXmlElement::SetText(std::string_view Text) {
  SetNodeText(FNode, Text);
  return *this;
}

TXmlElement& TXmlElement::Attr(std::string_view Name, std::string_view Value) {
  std::string n = CheckedName(Name);
  pugi::xml_attribute a = FNode.attribute(n.c_str());
  if (!a) a = FNode.append_attribute(n.c_str());
  a.set_value(std::string(Value).c_str());
  return *this;
}

TXmlElement TXmlElement::Copy(const pugi::xml_node& Subtree) {
  if (!FNode) throw kovel::EXMLDocError("the reply has no place for a copied element");
  return TXmlElement(FNode.append_copy(Subtree));
}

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
