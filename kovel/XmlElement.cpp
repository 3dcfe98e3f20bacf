#include "kovel/XmlElement.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace kovel {

namespace {

void CheckName(std::string_view Name) {
  if (!IsXmlElementName(Name)) throw EXMLDocError("invalid element name \"" + std::string(Name) + "\"");
}

std::string CheckedName(std::string_view Name) {
  CheckName(Name);
  return std::string(Name);
}

// What each byte may be in an element name: its first byte (a letter, "_",
// ":" or any byte of a multi-byte character) or a later one (also a digit,
// "-" or ".").
constexpr unsigned char kNameStart = 1, kNameRest = 2;
struct TNameBytes {
  unsigned char Of[256] = {};
  constexpr TNameBytes() {
    for (int c = 0; c < 256; ++c) {
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
      const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
      Of[c] = letter ? (kNameStart | kNameRest) : other ? kNameRest : 0;
    }
  }
};
constexpr TNameBytes kNameBytes{};

// Links item I (an element or an attribute of a draft) at the end of the
// list First..Last of Items.
template <typename T>
void LinkLast(std::vector<T>& Items, std::int32_t& First, std::int32_t& Last, std::int32_t I) {
  if (Last < 0) {
    First = I;
  } else {
    Items[static_cast<std::size_t>(Last)].Next = I;
  }
  Last = I;
}

}  // namespace

bool IsXmlElementName(std::string_view Name) {
  if (Name.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(Name.data());
  if ((kNameBytes.Of[p[0]] & kNameStart) == 0) return false;
  unsigned char all = kNameRest;
  for (size_t i = 1; i < Name.size(); i++) all &= kNameBytes.Of[p[i]];
  return all != 0;
}

pugi::xml_node TXmlElement::Append(pugi::xml_node Parent, std::string_view Name) {
  if (!Parent) throw EXMLDocError("the reply has no place for \"" + std::string(Name) + "\"");
  // The library takes a name ended by a zero: a short one is copied on the
  // stack, as every reply's element names are.
  char name[64];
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

TXmlDraft* TXmlElement::Draft() {
  if (FDraft == nullptr) return nullptr;
  if (!FDraft->Has(FIndex)) throw EXMLDocError("the element was dropped with its reply");
  const auto i = static_cast<std::size_t>(FIndex);
  if (i < FDraft->FNodes.size() && FDraft->FNodes[i]) {
    FNode = FDraft->FNodes[i];
    FDraft = nullptr;
    return nullptr;
  }
  return FDraft;
}

pugi::xml_node TXmlElement::Node() const {
  if (FDraft == nullptr) return FNode;
  TXmlElement self = *this;
  if (self.Draft() != nullptr) {
    FDraft->Settle();
    self.Draft();
  }
  return self.FNode;
}

TXmlElement TXmlElement::Add(std::string_view Name) { return Add(Name, std::string_view()); }

TXmlElement TXmlElement::Add(std::string_view Name, std::string_view Text) {
  if (TXmlDraft* draft = Draft()) return TXmlElement(*draft, draft->Add(FIndex, Name, Text));
  // A new element has no text to clear.
  pugi::xml_node e = Append(FNode, Name);
  if (!Text.empty()) e.append_child(pugi::node_pcdata).set_value(Text.data(), Text.size());
  return TXmlElement(e);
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
  if (!a) a = FNode.append_attribute(n.c_str());
  a.set_value(std::string(Value).c_str());
  return *this;
}

TXmlElement TXmlElement::Copy(const pugi::xml_node& Subtree) {
  // A copy is made by the library, in the tree.
  pugi::xml_node node = Node();
  if (!node) throw EXMLDocError("the reply has no place for a copied element");
  return TXmlElement(node.append_copy(Subtree));
}

// ---------------------------------------------------------------- draft

std::uint32_t TXmlDraft::Keep(std::string_view Text) {
  const std::size_t at = FUsed;
  const std::size_t end = at + Text.size() + 1;
  if (end > FText.size()) FText.resize(std::max(end, 2 * FText.size()));
  std::memcpy(FText.data() + at, Text.data(), Text.size());
  FText[end - 1] = '\0';
  FUsed = end;
  return static_cast<std::uint32_t>(at);
}

std::int32_t TXmlDraft::NewElement(std::string_view Name, std::string_view Text) {
  CheckName(Name);
  if (FElements.empty()) {
    // Room for a reply of a few dozen elements at once.
    if (FText.empty()) FText.resize(2048);
    FElements.reserve(64);
  }
  TElement e;
  e.Name = Keep(Name);
  e.NameSize = static_cast<std::uint32_t>(Name.size());
  if (!Text.empty()) {
    e.Text = Keep(Text);
    e.TextSize = static_cast<std::uint32_t>(Text.size());
  }
  FElements.push_back(e);
  return static_cast<std::int32_t>(FElements.size() - 1);
}

TXmlElement TXmlDraft::Top(TPlace Place, std::string_view Name) {
  const std::int32_t i = NewElement(Name, std::string_view());
  FTops.push_back(TTop{Place, i});
  return TXmlElement(*this, i);
}

std::int32_t TXmlDraft::Add(std::int32_t Parent, std::string_view Name, std::string_view Text) {
  const std::int32_t i = NewElement(Name, Text);
  TElement& p = FElements[static_cast<std::size_t>(Parent)];
  LinkLast(FElements, p.FirstChild, p.LastChild, i);
  return i;
}

void TXmlDraft::SetText(std::int32_t Index, std::string_view Text) {
  TElement& e = FElements[static_cast<std::size_t>(Index)];
  // The children are dropped from the element; their entries stay unused.
  e.FirstChild = e.LastChild = -1;
  e.Text = Text.empty() ? 0 : Keep(Text);
  e.TextSize = static_cast<std::uint32_t>(Text.size());
}

void TXmlDraft::Attr(std::int32_t Index, std::string_view Name, std::string_view Value) {
  CheckName(Name);
  // The tree keeps a value up to a zero, as a text of the library.
  const std::string_view value = Value.substr(0, std::min(Value.size(), Value.find('\0')));
  for (std::int32_t a = FElements[static_cast<std::size_t>(Index)].FirstAttribute; a >= 0;
       a = FAttributes[static_cast<std::size_t>(a)].Next) {
    TAttribute& at = FAttributes[static_cast<std::size_t>(a)];
    if (Name == Text(at.Name)) {
      at.Value = Keep(value);
      at.ValueSize = static_cast<std::uint32_t>(value.size());
      return;
    }
  }
  TAttribute at;
  at.Name = Keep(Name);
  at.Value = Keep(value);
  at.ValueSize = static_cast<std::uint32_t>(value.size());
  FAttributes.push_back(at);
  const auto a = static_cast<std::int32_t>(FAttributes.size() - 1);
  TElement& e = FElements[static_cast<std::size_t>(Index)];
  LinkLast(FAttributes, e.FirstAttribute, e.LastAttribute, a);
}

void TXmlDraft::SettleElement(pugi::xml_node Parent, std::int32_t Index) {
  const TElement& e = FElements[static_cast<std::size_t>(Index)];
  pugi::xml_node n = Parent.append_child(Text(e.Name));
  FNodes[static_cast<std::size_t>(Index)] = n;
  for (std::int32_t a = e.FirstAttribute; a >= 0; a = FAttributes[static_cast<std::size_t>(a)].Next) {
    const TAttribute& at = FAttributes[static_cast<std::size_t>(a)];
    n.append_attribute(Text(at.Name)).set_value(Text(at.Value));
  }
  if (e.TextSize > 0) n.append_child(pugi::node_pcdata).set_value(Text(e.Text), e.TextSize);
  for (std::int32_t c = e.FirstChild; c >= 0; c = FElements[static_cast<std::size_t>(c)].Next) SettleElement(n, c);
}

void TXmlDraft::Settle() {
  if (FTops.empty()) return;
  if (FPrepare != nullptr) FPrepare(FOwner);
  FNodes.resize(FElements.size());
  // Taken first: a top settled is no longer pending, whatever happens next.
  const std::vector<TTop> tops = std::move(FTops);
  FTops.clear();
  for (const TTop& t : tops) {
    // A place the tree lost (the owner's fault) takes nothing.
    if (const pugi::xml_node at = PlaceIn(FTree, t.Place)) SettleElement(at, t.Element);
  }
}

void TXmlDraft::Clear() {
  FUsed = 0;
  FElements.clear();
  FAttributes.clear();
  FTops.clear();
  FNodes.clear();
}

}  // namespace kovel
