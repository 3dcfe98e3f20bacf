// TXmlElement: a small builder for the elements of a request or reply
// document. Element and attribute names are checked (a name that would
// not parse again, also one holding a "/", raises EXMLDocError "invalid
// element name"), values are stored as text, so the one serialiser
// escapes them. No caller writes markup.
//
// An element is either a node of a document tree or an element of a
// TXmlDraft (below): the reply writer's payload blocks are drafts, kept
// apart from the tree until something reads the tree, so that a reply
// that only leaves the server is written without ever being built node by
// node. Both kinds behave alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace kovel {

class TXmlDraft;

// True when Name can stand as an element or attribute name.
bool IsXmlElementName(std::string_view Name);

class TXmlElement {
 public:
  TXmlElement() = default;
  explicit TXmlElement(pugi::xml_node Node) : FNode(Node) {}
  // Element Index of Draft (as TXmlDraft gives them out); it must not
  // outlive the draft.
  TXmlElement(TXmlDraft& Draft, std::int32_t Index) : FDraft(&Draft), FIndex(Index) {}

  // False for an element that stands for none (made by default).
  explicit operator bool() const { return FDraft != nullptr || FNode; }

  // A new last child element, empty or holding Text.
  TXmlElement Add(std::string_view Name);
  TXmlElement Add(std::string_view Name, std::string_view Text);
  TXmlElement Add(std::string_view Name, std::int64_t Value);
  // A new last child holding Text with the protocol's text escaping
  // (XmtReplaceXMLText), which the serialiser's markup escaping then wraps.
  TXmlElement AddEscaped(std::string_view Name, std::string_view Text);
  // Replaces the element's content with Text.
  TXmlElement& SetText(std::string_view Text);
  // Sets (or adds) an attribute.
  TXmlElement& Attr(std::string_view Name, std::string_view Value);
  // A deep copy of Subtree (element, its attributes, texts and children) as
  // the last child.
  TXmlElement Copy(const pugi::xml_node& Subtree);

  // The element's node in the tree (a draft is written into its tree
  // first).
  pugi::xml_node Node() const;

  // A new last child Name of Parent (raises EXMLDocError for a bad name or
  // an empty Parent).
  static pugi::xml_node Append(pugi::xml_node Parent, std::string_view Name);
  // Replaces the content of Node with Text.
  static void SetNodeText(pugi::xml_node Node, std::string_view Text);

 private:
  // The draft this element still stands in, or nullptr when it is a node
  // of the tree (FNode, once its draft was written into the tree).
  TXmlDraft* Draft();

  pugi::xml_node FNode;
  TXmlDraft* FDraft = nullptr;
  std::int32_t FIndex = 0;
};

// TXmlDraft: elements meant for a document tree (Tree), kept apart from
// it. Each top element of the draft has its place: the end of the
// document element's children, or of its Reply element's. The elements are
// written into the tree, in the order they were made, by Settle, and only
// then; the owner's Prepare (SetPrepare) runs first, so that the owner can
// make the tree itself as late. Until then the owner must change nothing
// in the tree (Settle first), and a writer of the tree writes the draft's
// elements where Settle would put them (SaveBytes(doc, draft),
// kovel/XmlLines.h).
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

  // The node of doc where the tops of Place go (empty when doc has none).
  static pugi::xml_node PlaceIn(const pugi::xml_document& Doc, TPlace Place) {
    const pugi::xml_node root = Doc.document_element();
    return Place == TPlace::Root ? root : root.child("Reply");
  }

  // A new top element Name at Place (raises EXMLDocError for a bad name;
  // the caller sees to it that the tree will have the place).
  TXmlElement Top(TPlace Place, std::string_view Name);
  // Whether there is anything to write into the tree.
  bool Pending() const { return !FTops.empty(); }
  // Writes the elements into the tree; the draft's elements go on as the
  // tree's nodes.
  void Settle();
  // Drops every element (the tree is about to be made anew).
  void Clear();

  // What a writer reads.
  const std::vector<TTop>& Tops() const { return FTops; }
  const TElement& Element(std::int32_t Index) const { return FElements[static_cast<std::size_t>(Index)]; }
  const TAttribute& Attribute(std::int32_t Index) const { return FAttributes[static_cast<std::size_t>(Index)]; }
  const char* Text(std::uint32_t At) const { return FText.data() + At; }

 private:
  friend class TXmlElement;

  std::int32_t Add(std::int32_t Parent, std::string_view Name, std::string_view Text);
  void SetText(std::int32_t Index, std::string_view Text);
  void Attr(std::int32_t Index, std::string_view Name, std::string_view Value);
  std::uint32_t Keep(std::string_view Text);
  std::int32_t NewElement(std::string_view Name, std::string_view Text);
  bool Has(std::int32_t Index) const {
    return Index >= 0 && static_cast<std::size_t>(Index) < FElements.size();
  }
  void SettleElement(pugi::xml_node Parent, std::int32_t Index);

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
