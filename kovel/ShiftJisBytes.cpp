// The common case converts at once; a text holding a character CP932
// cannot hold takes the slow way: the tree is checked for such characters
// where no reference can stand, then the text is converted one character
// at a time, with a reference for each that CP932 cannot hold.
#include "kovel/ShiftJisBytes.h"

#include <cstdio>
#include <string_view>

#include "platform/text/Cp932.h"
#include "platform/text/Utf8.h"

namespace kovel {

namespace {

// "U+1F600".
std::string CodeOf(char32_t C) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(C));
  return code;
}

// Why Text cannot be written in Shift_JIS: its first character CP932 cannot
// hold, or its first bytes that are no UTF-8; "" when it can.
std::string NotShiftJis(std::string_view Text) {
  if (platform::IsAscii(Text)) return "";
  std::string cp932;
  if (platform::Utf8ToCp932Exact(Text, cp932)) return "";
  for (std::size_t i = 0; i < Text.size();) {
    char32_t c;
    const std::size_t n = platform::Utf8CharAt(Text, i, c);
    if (n == 0) return "it holds bytes that are no UTF-8 (at offset " + std::to_string(i) + ")";
    if (c >= 0x80 && !platform::Utf8ToCp932Exact(Text.substr(i, n), cp932)) {
      return CodeOf(c) + " has no Shift_JIS form";
    }
    i += n;
  }
  return "";
}

[[noreturn]] void Unwritable(const std::string& What, const std::string& Why) {
  throw EXMLSaveError(What + " cannot be written in Shift_JIS: " + Why);
}

// Refuses the first place in Doc where a character CP932 cannot hold
// cannot be written as a reference: every name, and the values of
// everything that is no text or attribute value. A text or attribute
// value is refused only for bytes that are no UTF-8, which no reference
// stands for.
void CheckShiftJisPlaces(const pugi::xml_document& Doc) {
  struct TWalker : pugi::xml_tree_walker {
    bool for_each(pugi::xml_node& Node) override {
      const pugi::xml_node_type type = Node.type();
      const std::string name = Node.name();
      if (type == pugi::node_element || type == pugi::node_pi || type == pugi::node_declaration) {
        const char* kind = type == pugi::node_element ? "the element name " : "the instruction ";
        if (std::string why = NotShiftJis(name); !why.empty()) Unwritable(kind + name, why);
        for (pugi::xml_attribute a : Node.attributes()) {
          if (std::string why = NotShiftJis(a.name()); !why.empty())
            Unwritable("the attribute name " + std::string(a.name()) + " of " + name, why);
          std::string why = NotShiftJis(a.value());
          // A value takes a reference for a character, never for bytes
          // that are none; a declaration's values take none at all.
          if (!why.empty() && (type == pugi::node_declaration || why.find("no UTF-8") != std::string::npos))
            Unwritable("the value of " + std::string(a.name()) + " of " + name, why);
        }
      }
      const char* place = nullptr;
      switch (type) {
        case pugi::node_pi: place = "the text of the instruction "; break;
        case pugi::node_comment: place = "a comment"; break;
        case pugi::node_cdata: place = "a CDATA section"; break;
        case pugi::node_doctype: place = "the doctype"; break;
        case pugi::node_pcdata: place = "a text"; break;
        default: break;
      }
      if (place != nullptr) {
        std::string why = NotShiftJis(Node.value());
        if (!why.empty() && (type != pugi::node_pcdata || why.find("no UTF-8") != std::string::npos)) {
          std::string where = place;
          if (type == pugi::node_pi) where += name;
          if (type != pugi::node_pi && Node.parent().type() == pugi::node_element)
            where += std::string(" in ") + Node.parent().name();
          Unwritable(where, why);
        }
      }
      return true;
    }
  } walker;
  const_cast<pugi::xml_document&>(Doc).traverse(walker);
}

// Text in CP932 with a character reference for each character CP932
// cannot hold. Only texts and attribute values hold such characters here
// (CheckShiftJisPlaces), and a reference stands for one in either.
std::string Cp932WithReferences(std::string_view Text) {
  std::string out;
  if (!platform::Utf8ToCp932Marked(Text, out, "&#x%X;", platform::TBadUtf8::Refuse))
    throw EXMLSaveError("the document holds bytes that are no UTF-8");
  return out;
}

}  // namespace

std::string ShiftJisBytes(const pugi::xml_document& Doc, std::string Text) {
  if (platform::IsAscii(Text)) return Text;
  std::string cp932;
  if (platform::Utf8ToCp932Exact(Text, cp932)) return cp932;
  CheckShiftJisPlaces(Doc);
  return Cp932WithReferences(Text);
}

}  // namespace kovel
