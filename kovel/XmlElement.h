// TXmlElement: a small builder for the elements of a request or reply
// document. Element and attribute names are checked (a name that would
// not parse again, also one holding a "/", raises EXMLDocError "invalid
// element name"), values are stored as text, so the one serialiser
// escapes them. No caller writes markup.
//
// An element is a handle either to a node of a document tree or to an
// element of a TXmlDraft (kovel/XmlDraft.h): the reply writer keeps its
// payload blocks in a draft until something reads the tree. Both kinds
// behave alike; an element of a draft goes on as its node once the draft
// is in the tree, and asking it for its node (Node, Copy) puts the draft
// there first.
//
// A handle is valid as long as what it stands for. A document's owner
// that drops its nodes or its draft while handles may still be about (the
// reply writer, whose Start drops the reply made so far) gives its
// elements a generation and counts it up when it drops them: a handle used
// after that raises std::logic_error instead of writing into an element
// that the next reply may hold by then. The handles made from such an
// element (Add, Copy) carry the same generation.
#pragma once

#include <cstdint>
#include <string_view>

#include <pugixml.hpp>

#include "kovel/XmlChars.h"
#include "kovel/XmlDraft.h"

namespace kovel {

class TXmlElement {
 public:
  TXmlElement() = default;
  explicit TXmlElement(pugi::xml_node Node) : FNode(Node) {}
  // Node of a document whose owner counts up *Generation when it drops its
  // nodes; Generation outlives every handle.
  TXmlElement(pugi::xml_node Node, const std::uint64_t& Generation)
      : FNode(Node), FGeneration(&Generation), FBorn(Generation) {}
  // Element Index of Draft, whose owner counts up *Generation when it
  // clears the draft; Draft and Generation outlive every handle.
  TXmlElement(TXmlDraft& Draft, std::int32_t Index, const std::uint64_t& Generation)
      : FDraft(&Draft), FIndex(Index), FGeneration(&Generation), FBorn(Generation) {}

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

  // The element's node in the tree (an element of a draft puts its draft
  // into the tree first).
  pugi::xml_node Node() const;

  // A new last child Name of Parent (raises EXMLDocError for a bad name or
  // an empty Parent).
  static pugi::xml_node Append(pugi::xml_node Parent, std::string_view Name);
  // Replaces the content of Node with Text.
  static void SetNodeText(pugi::xml_node Node, std::string_view Text);

 private:
  // Raises std::logic_error when the owner dropped the node since the
  // handle was made.
  void CheckAlive() const {
    if (FGeneration != nullptr && *FGeneration != FBorn) [[unlikely]]
      Dropped();
  }
  [[noreturn]] static void Dropped();
  // A handle of the same generation for a node made from this one.
  TXmlElement Made(pugi::xml_node Node) const {
    TXmlElement e(Node);
    e.FGeneration = FGeneration;
    e.FBorn = FBorn;
    return e;
  }
  // The draft this element still stands in, or nullptr when it stands for
  // a node (FNode, taken from the draft once the draft is in the tree).
  TXmlDraft* Draft();

  pugi::xml_node FNode;
  TXmlDraft* FDraft = nullptr;
  std::int32_t FIndex = 0;
  const std::uint64_t* FGeneration = nullptr;
  std::uint64_t FBorn = 0;
};

}  // namespace kovel
