/*
 * Holds elements in flat vectors linked by index, their names and texts as offsets into one
 * buffer, and later writes them into a pugixml tree. Top and Add append an element, and Settle
 * walks the tops, SettleElement recursing through the children. Indexes and offsets stay good when
 * a vector or the buffer grows; pointers and references into them may not. Building calls change
 * the draft alone, so once an element is settled its changes have to go to its node.
 */
#include "kovel/XmlDraft.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kovel/XmlChars.h"

namespace kovel {

namespace {

void CheckName(std::string_view Name) {
  if (!IsXmlElementName(Name)) throw EXMLDocError("invalid element name \"" + std::string(Name) + "\"");
}

// Links item I (an element or an attribute) at the end of the list
// First..Last of Items.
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

// Returns the offset of a zero-ended copy. A full buffer at least doubles: with 2048 bytes, 2040
// of them used, a text of 10 needs 2051 and the size becomes 4096. Text must not view FText
// itself, which the resize may move.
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
  // A TextSize of 0 marks an element without text; offset 0 cannot, as the first name kept lies
  // there.
  if (!Text.empty()) {
    e.Text = Keep(Text);
    e.TextSize = static_cast<std::uint32_t>(Text.size());
  }
  FElements.push_back(e);
  return static_cast<std::int32_t>(FElements.size() - 1);
}

std::int32_t TXmlDraft::Top(TPlace Place, std::string_view Name, std::string_view Text) {
  const std::int32_t i = NewElement(Name, Text);
  FTops.push_back(TTop{Place, i});
  return i;
}

std::int32_t TXmlDraft::FindTop(TPlace Place, std::string_view Name) const {
  for (const TTop& t : FTops) {
    if (t.Place != Place) continue;
    const TElement& e = Element(t.Element);
    if (std::string_view(Text(e.Name), e.NameSize) == Name) return t.Element;
  }
  return -1;
}

std::int32_t TXmlDraft::Add(std::int32_t Parent, std::string_view Name, std::string_view Text) {
  const std::int32_t i = NewElement(Name, Text);
  // Taken after NewElement, whose push_back may move FElements and leave an earlier reference
  // dangling.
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
      // The new value goes to the end of the buffer; the bytes of the old one stay unused until
      // Clear.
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

bool TXmlDraft::SettleElement(pugi::xml_node Parent, std::int32_t Index) {
  const TElement& e = FElements[static_cast<std::size_t>(Index)];
  pugi::xml_node n = Parent.append_child(Text(e.Name));
  if (!n) return false;
  // Recorded before the attributes and children are made, so that Settle can find and remove a top
  // that is only half built.
  FNodes[static_cast<std::size_t>(Index)] = n;
  for (std::int32_t a = e.FirstAttribute; a >= 0; a = FAttributes[static_cast<std::size_t>(a)].Next) {
    const TAttribute& at = FAttributes[static_cast<std::size_t>(a)];
    pugi::xml_attribute made = n.append_attribute(Text(at.Name));
    if (!made || !made.set_value(Text(at.Value))) return false;
  }
  if (e.TextSize > 0) {
    pugi::xml_node text = n.append_child(pugi::node_pcdata);
    if (!text || !text.set_value(Text(e.Text), e.TextSize)) return false;
  }
  for (std::int32_t c = e.FirstChild; c >= 0; c = FElements[static_cast<std::size_t>(c)].Next) {
    if (!SettleElement(n, c)) return false;
  }
  return true;
}

void TXmlDraft::Settle() {
  if (FTops.empty()) return;
  // Prepare may make the tree, so it has to run before PlaceIn looks for a place.
  if (FPrepare != nullptr) FPrepare(FOwner);
  // The elements settled before keep their nodes.
  const std::size_t settled = FNodes.size();
  FNodes.resize(FElements.size());
  std::vector<pugi::xml_node> put;
  put.reserve(FTops.size());
  for (const TTop& t : FTops) {
    // A place the tree lost (the owner's fault) takes nothing.
    const pugi::xml_node at = PlaceIn(FTree, t.Place);
    if (!at) continue;
    const bool made = SettleElement(at, t.Element);
    if (FNodes[static_cast<std::size_t>(t.Element)]) put.push_back(FNodes[static_cast<std::size_t>(t.Element)]);
    if (!made) {
      // Out of memory: what was put in is taken out again.
      for (pugi::xml_node n : put) n.parent().remove_child(n);
      // With the new nodes forgotten and FTops kept, the elements read as pending again and a
      // later Settle can retry them.
      FNodes.resize(settled);
      throw std::bad_alloc();
    }
  }
  FTops.clear();
}

// FText keeps its size, so the next elements reuse the memory. An index given out before now names
// nothing or a different element.
void TXmlDraft::Clear() {
  FUsed = 0;
  FElements.clear();
  FAttributes.clear();
  FTops.clear();
  FNodes.clear();
}

}  // namespace kovel
