// TXmlDraft: elements meant for a document tree, kept apart from it. The
// reply writer keeps a reply's payload blocks here while the reply is
// only going to leave the server: such a reply is written from its
// template's cut text and the draft (kovel/PlainWriter.h), without ever
// being built node by node, which is most of what a small reply costs.
// Anything that reads or changes the tree puts the draft into it first
// (Settle); the tree is then the one the same steps would have made.
//
// Each top element has its place: the end of the document element's
// children (Root), or of its Reply element's (Reply). Settle writes the
// tops there in the order they were made; the owner's Prepare (SetPrepare)
// runs first, so that the owner can make the tree itself as late. Until
// then the owner changes nothing in the tree.
//
// Elements are named by their index; TXmlElement (kovel/XmlElement.h) is
// the handle a caller builds them with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace kovel {

class TXmlDraft {
 public:
  enum class TPlace : std::uint8_t { Root, Reply };
  struct TAttribute {
    std::uint32_t Name = 0, Value = 0, ValueSize = 0;
    std::int32_t Next = -1;
  };
  struct TElement {
    std::uint32_t Name = 0, NameSize = 0, Text = 0, TextSize = 0;
    std::int32_t FirstAttribute = -1, LastAttribute = -1;
    std::int32_t FirstChild = -1, LastChild = -1, Next = -1;
  };
  struct TTop {
    TPlace Place;
    std::int32_t Element;
  };

  explicit TXmlDraft(pugi::xml_document& Tree) : FTree(Tree) {}
  TXmlDraft(const TXmlDraft&) = delete;
  TXmlDraft& operator=(const TXmlDraft&) = delete;

  // Runs at the start of every Settle that has elements to put.
  void SetPrepare(void (*Prepare)(void*), void* Owner) {
    FPrepare = Prepare;
    FOwner = Owner;
  }

  // The node of Doc where the tops of Place go (empty when Doc has none).
  static pugi::xml_node PlaceIn(const pugi::xml_document& Doc, TPlace Place) {
    const pugi::xml_node root = Doc.document_element();
    return Place == TPlace::Root ? root : root.child("Reply");
  }

  // A new top element Name at Place, with Text (raises EXMLDocError for a
  // bad name).
  std::int32_t Top(TPlace Place, std::string_view Name, std::string_view Text = {});
  // The first top at Place named Name that is still pending, or -1.
  std::int32_t FindTop(TPlace Place, std::string_view Name) const;
  // Whether there is anything to write into the tree.
  bool Pending() const { return !FTops.empty(); }
  // Writes the elements into the tree; the draft's elements go on as the
  // tree's nodes (Node). All or nothing: when the library runs out of
  // memory, the tree is left as it was, the draft stays pending and
  // std::bad_alloc is raised.
  void Settle();
  // Drops every element (the tree is about to be made anew).
  void Clear();

  // Building, by index (TXmlElement).
  std::int32_t Add(std::int32_t Parent, std::string_view Name, std::string_view Text);
  void SetText(std::int32_t Index, std::string_view Text);
  void Attr(std::int32_t Index, std::string_view Name, std::string_view Value);
  // The tree's node of a settled element; empty while it is pending.
  pugi::xml_node Node(std::int32_t Index) const {
    const auto i = static_cast<std::size_t>(Index);
    return i < FNodes.size() ? FNodes[i] : pugi::xml_node();
  }

  // What a writer reads.
  const std::vector<TTop>& Tops() const { return FTops; }
  const TElement& Element(std::int32_t Index) const { return FElements[static_cast<std::size_t>(Index)]; }
  const TAttribute& Attribute(std::int32_t Index) const { return FAttributes[static_cast<std::size_t>(Index)]; }
  const char* Text(std::uint32_t At) const { return FText.data() + At; }

 private:
  std::uint32_t Keep(std::string_view Text);
  std::int32_t NewElement(std::string_view Name, std::string_view Text);
  // False when the library could not make a node.
  bool SettleElement(pugi::xml_node Parent, std::int32_t Index);

  pugi::xml_document& FTree;
  void (*FPrepare)(void*) = nullptr;
  void* FOwner = nullptr;
  std::string FText;       // names and texts, each ended by a zero
  std::size_t FUsed = 0;  // how much of FText they take
  std::vector<TElement> FElements;
  std::vector<TAttribute> FAttributes;
  std::vector<TTop> FTops;
  std::vector<pugi::xml_node> FNodes;  // the tree's node of each settled element
};

}  // namespace kovel
