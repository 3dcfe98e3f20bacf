// TXmlElement: a small builder for the elements of a request or reply
// document. Element and attribute names are checked (a name that would
// not parse again, also one holding a "/", raises EXMLDocError "invalid
// element name"), values are stored as text, so the one serialiser
// escapes them. No caller writes markup.
#pragma once

#include <cstdint>
#include <string_view>

#include <pugixml.hpp>

namespace kovel {

// True when Name can stand as an element or attribute name.
bool IsXmlElementName(std::string_view Name);

class TXmlElement {
 public:
  TXmlElement() = default;
  explicit TXmlElement(pugi::xml_node Node) : FNode(Node) {}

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

  pugi::xml_node Node() const { return FNode; }

  // A new last child Name of Parent (raises EXMLDocError for a bad name or
  // an empty Parent).
  static pugi::xml_node Append(pugi::xml_node Parent, std::string_view Name);
  // Replaces the content of Node with Text.
  static void SetNodeText(pugi::xml_node Node, std::string_view Text);

 private:
  pugi::xml_node FNode;
};

}  // namespace kovel
