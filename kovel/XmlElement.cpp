/*
 * Carries out a handle's building calls on the draft or, once the element has a node, on the
 * pugixml tree. Changing calls ask Draft first: a pointer means the change goes there by index,
 * null means FNode is used. Node and Copy need a real node and so settle a draft that is still
 * pending.
 */
#include "kovel/XmlElement.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace kovel {

namespace {

std::string CheckedName(std::string_view Name) {
  if (!IsXmlElementName(Name)) throw EXMLDocError("invalid element name \"" + std::string(Name) + "\"");
  return std::string(Name);
}

}  // namespace

// A logic_error, unlike EXMLDocError, is no runtime_error, so handlers for bad documents do not
// catch this misuse.
void TXmlElement::Dropped() {
  throw std::logic_error("an element of a reply that was dropped (started again, cleared or taken) is used");
}

pugi::xml_node TXmlElement::Append(pugi::xml_node Parent, std::string_view Name) {
  if (!Parent) throw EXMLDocError("the reply has no place for \"" + std::string(Name) + "\"");
  // The library takes a name ended by a zero: a short one is copied on the
  // stack, as every reply's element names are.
  char name[64];
  // The longest name that fits with its zero has 63 bytes. A longer or invalid one goes through
  // CheckedName, which copies it or throws.
  if (Name.size() >= sizeof name || !IsXmlElementName(Name))
    return Parent.append_child(CheckedName(Name).c_str());
  std::memcpy(name, Name.data(), Name.size());
  name[Name.size()] = '\0';
  return Parent.append_child(name);
}

void TXmlElement::SetNodeText(pugi::xml_node Node, std::string_view Text) {
  while (Node.first_child()) Node.remove_child(Node.first_child());
  if (!Text.empty()) Node.append_child(pugi::node_pcdata).set_value(Text.data(), Text.size());
}

// The first call after a settle moves the handle to its node for good, since later changes to the
// draft's entry would not reach the tree.
TXmlDraft* TXmlElement::Draft() {
  CheckAlive();
  if (FDraft == nullptr) return nullptr;
  if (const pugi::xml_node settled = FDraft->Node(FIndex)) {
    FNode = settled;
    FDraft = nullptr;
    return nullptr;
  }
  return FDraft;
}

pugi::xml_node TXmlElement::Node() const {
  TXmlElement self = *this;
  if (self.Draft() != nullptr) {
    // This settles all pending tops, not this element alone; the second Draft call then picks up
    // the new node. It works on a copy, as the method is const, so the handle itself switches over
    // at its own next Draft call.
    self.FDraft->Settle();
    self.Draft();
  }
  return self.FNode;
}

TXmlElement TXmlElement::Add(std::string_view Name) { return Add(Name, std::string_view()); }

TXmlElement TXmlElement::Add(std::string_view Name, std::string_view Text) {
  if (TXmlDraft* draft = Draft()) return TXmlElement(*draft, draft->Add(FIndex, Name, Text), *FGeneration);
  // A new element has no text to clear.
  pugi::xml_node e = Append(FNode, Name);
  if (!Text.empty()) e.append_child(pugi::node_pcdata).set_value(Text.data(), Text.size());
  return Made(e);
}

TXmlElement TXmlElement::AddEscaped(std::string_view Name, std::string_view Text) {
  return Add(Name, XmtReplaceXMLText(Text, true));
}

TXmlElement TXmlElement::Add(std::string_view Name, std::int64_t Value) {
  return Add(Name, std::to_string(Value));
}

TXmlElement& TXmlElement::SetText(std::string_view Text) {
  if (TXmlDraft* draft = Draft()) {
    draft->SetText(FIndex, Text);
  } else {
    SetNodeText(FNode, Text);
  }
  return *this;
}

TXmlElement& TXmlElement::Attr(std::string_view Name, std::string_view Value) {
  if (TXmlDraft* draft = Draft()) {
    draft->Attr(FIndex, Name, Value);
    return *this;
  }
  std::string n = CheckedName(Name);
  pugi::xml_attribute a = FNode.attribute(n.c_str());
  // An attribute already there is reused, so a repeated name replaces the value, as in the draft.
  if (!a) a = FNode.append_attribute(n.c_str());
  a.set_value(std::string(Value).c_str());
  return *this;
}

TXmlElement TXmlElement::Copy(const pugi::xml_node& Subtree) {
  // A copy is made by the library, in the tree.
  pugi::xml_node node = Node();
  if (!node) throw EXMLDocError("the reply has no place for a copied element");
  return Made(node.append_copy(Subtree));
}

}  // namespace kovel
