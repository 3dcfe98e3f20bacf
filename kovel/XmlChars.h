// What a document may carry: its characters, the check of text that comes
// from outside before it becomes part of one, the rule of element and
// attribute names, and the depth of its nesting.
//
// XML 1.0 allows TAB, LF, CR, U+0020-U+D7FF, U+E000-U+FFFD and
// U+10000-U+10FFFF; nothing else may stand in a document, written out or as
// a character reference ("&#0;", "&#x1B;"). The parser we use is lenient:
// it takes raw control characters as they come, writes a reference to
// U+0000 as a zero byte that cuts the text there, and a reference to a
// surrogate as bytes that are no UTF-8. Text from a peer is therefore
// checked here first and refused whole; nothing of it is cut or dropped.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kovel {

// A document, or a part of one, that breaks XML's rules: a document that
// does not parse (the message names the parser's reason and the byte
// offset), an element or attribute name that would not parse again.
class EXMLDocError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True for a character XML 1.0 allows in a document.
constexpr bool IsXmlChar(char32_t C) {
  if (C < 0x20) return C == '\t' || C == '\n' || C == '\r';
  if (C <= 0xD7FF) return true;
  if (C < 0xE000) return false;
  if (C <= 0xFFFD) return true;
  return C >= 0x10000 && C <= 0x10FFFF;
}

// True when Name can stand as an element or attribute name: a letter,
// "_", ":" or a byte of a multi-byte character first, then also digits,
// "-" and ".".
bool IsXmlElementName(std::string_view Name);

// The deepest nesting a document may have; protocol documents, master items
// and user documents stay far below it.
inline constexpr int kMaxDocumentDepth = 256;

// What is wrong with a text, and where.
struct TTextFault {
  enum Kind { None, NotUtf8, NotXmlChar, BadReference } What = None;
  std::size_t Offset = 0;  // byte offset of the fault in the text
  char32_t Char = 0;       // the character refused (NotXmlChar, BadReference)

  explicit operator bool() const { return What != None; }
  // "bytes that are no UTF-8", "U+0001, a character XML does not allow",
  // "a reference to U+0000, a character XML does not allow".
  std::string Describe() const;
};

// The first fault of a UTF-8 text meant as XML text (an element's text, an
// attribute value): bytes that are no UTF-8 (shortest forms only, no
// surrogates, nothing above U+10FFFF), or a character XML does not allow.
TTextFault FindTextFault(std::string_view Utf8);

// The first fault of the UTF-8 text of a whole document: FindTextFault's,
// and a character reference that names a character XML does not allow,
// wherever the parser would resolve one (comments, CDATA sections and
// processing instructions hold "&#0;" as plain text; what would open one
// inside a quoted value opens none, a declaration's values are values, and
// after a doctype every reference counts).
TTextFault FindDocumentFault(std::string_view Utf8);

}  // namespace kovel
