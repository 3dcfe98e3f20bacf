// Lines, bytes and the DOM. The parser always reads UTF-8: lines are UTF-8
// by definition, and bytes are converted first when their declaration
// names Shift_JIS. The declaration node is kept, so a document saved again
// names the encoding it came in.
#include "kovel/XmlLines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "kovel/PlainWriter.h"
#include "kovel/XmlChars.h"
#include "platform/text/Cp932.h"

namespace kovel {

namespace {

// Parsed as a fragment so that stray text beside the root element is seen
// and refused below instead of being dropped quietly. A text of blanks only
// is kept when it is all its element holds ("<Value>   </Value>"); blanks
// beside other nodes are the indentation of the layout and go. A text that
// holds a character reference is never blanks only to the parser
// ("<Value>&#10;</Value>" keeps its line end, beside other nodes too).
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration |
                                 pugi::parse_comments | pugi::parse_pi | pugi::parse_fragment |
                                 pugi::parse_ws_pcdata_single;
constexpr unsigned kFormatFlags = pugi::format_indent | pugi::format_no_empty_element_tags;

bool Blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool HasLineEnd(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// True for the text of blanks an element written over two lines holds
// ("<Repeater>" and "    </Repeater>"): blanks with a line end. It is
// layout, not a text; a text of blanks on one line is a text.
bool LayoutBlank(std::string_view text) { return Blank(text) && HasLineEnd(text); }

// True when the parsed text Text stood in Source as raw blanks up to the
// next markup, with no character reference among them: what a writer's
// layout is. Its offset is where the parser found it; a text the parser
// cannot place counts as raw.
bool WrittenRaw(const pugi::xml_node& Text, std::string_view Source) {
  const std::ptrdiff_t at = Text.offset_debug();
  if (at < 0 || static_cast<std::size_t>(at) >= Source.size()) return true;
  const std::size_t end = Source.find_first_not_of(" \t\r\n", static_cast<std::size_t>(at));
  return end == std::string_view::npos || Source[end] == '<';
}

// Line ends as the parser reads them back in a CDATA section, a comment,
// a processing instruction or a doctype: "\r\n" and a lone "\r" become
// "\n". False when there is none to change.
bool NormalizeLineEnds(std::string& text) {
  if (text.find('\r') == std::string::npos) return false;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  text.swap(out);
  return true;
}

// True for a node the parser keeps as it was written, line ends and all,
// though it reads the line ends of the other sections as "\n" (their
// writer turns each "\n" into "\r\n" again, so a "\r" kept would grow
// by one at every save).
bool KeepsRawLineEnds(pugi::xml_node_type Type) { return Type == pugi::node_pi || Type == pugi::node_doctype; }
bool KeepsRawLineEnds(const pugi::xml_node& Node) { return KeepsRawLineEnds(Node.type()); }

// Reads the line ends of Node's value as the parser reads those of a
// comment; false when there were none to change.
bool NormalizeValueLineEnds(pugi::xml_node Node) {
  if (std::strchr(Node.value(), '\r') == nullptr) return false;
  std::string value = Node.value();
  NormalizeLineEnds(value);
  Node.set_value(value.c_str());
  return true;
}

// One walk over a parsed document (Source its text): drops the layout
// blanks the parser kept as an element's only text, reads the line ends
// of processing instructions and doctypes as XML does, and tells whether
// some node lies deeper than MaxDepth below the document (its own children
// at depth 0). Blanks written as references ("&#10;") are a text and stay.
bool TidyParsed(pugi::xml_document& doc, std::string_view Source, int MaxDepth) {
  int depth = 0;
  pugi::xml_node n = doc.first_child();
  while (n) {
    if (depth > MaxDepth) return false;
    if (const pugi::xml_node child = n.first_child()) {
      n = child;
      ++depth;
      continue;
    }
    const pugi::xml_node leaf = n;
    // The next node in document order: the leaf's sibling, or that of the
    // nearest ancestor that has one.
    n = leaf.next_sibling();
    for (pugi::xml_node up = leaf; !n;) {
      up = up.parent();
      --depth;
      if (up == doc) break;
      n = up.next_sibling();
    }
    const pugi::xml_node_type type = leaf.type();
    // The parser keeps raw blanks only as the only child of their element.
    if (type == pugi::node_pcdata) {
      if (LayoutBlank(leaf.value()) && WrittenRaw(leaf, Source)) leaf.parent().remove_child(leaf);
    } else if (KeepsRawLineEnds(type)) {
      NormalizeValueLineEnds(leaf);
    }
  }
  return true;
}

// Reads the XML declaration at the start of a text as XML's grammar has
// it: "<?xml", version, then encoding and standalone when given, each once
// and in that order, "?>". The parser takes far more (any pseudo-attribute,
// any order, references in values, "<?XML"), which would let the bytes be
// decoded by one encoding while the document names another.
class TDeclarationReader {
 public:
  explicit TDeclarationReader(std::string_view Text) : FText(Text) {}

  // The encoding the declaration names; "" when it names none or there is
  // no declaration. Throws EXMLDocError for one written otherwise.
  std::string Encoding() {
    if (FText.substr(0, 3) == "\xEF\xBB\xBF") FPos = 3;
    Blanks();
    if (!DeclarationStarts()) return {};
    if (FText.compare(FPos, 5, "<?xml") != 0) Malformed("\"<?xml\"");
    FPos += 5;
    if (!Blanks() || !Word("version")) Malformed("version");
    const std::string_view version = Value();
    if (version.size() < 3 || version.substr(0, 2) != "1." ||
        version.find_first_not_of("0123456789", 2) != std::string_view::npos) {
      Malformed("a version 1.x", version.data());
    }
    std::string encoding;
    const char* next = "encoding, standalone or \"?>\"";
    bool blank = Blanks();
    if (blank && Word("encoding")) {
      const std::string_view name = Value();
      if (!EncodingName(name)) Malformed("an encoding name", name.data());
      encoding = name;
      next = "standalone or \"?>\"";
      blank = Blanks();
    }
    if (blank && Word("standalone")) {
      const std::string_view v = Value();
      if (v != "yes" && v != "no") Malformed("standalone \"yes\" or \"no\"", v.data());
      next = "\"?>\"";
      Blanks();
    }
    if (FText.compare(FPos, 2, "?>") != 0) Malformed(next);
    return encoding;
  }

 private:
  static bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }
  static bool IsLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }

  // EncName: a letter, then letters, digits, '.', '_' and '-'.
  static bool EncodingName(std::string_view Name) {
    if (Name.empty() || !IsLetter(Name[0])) return false;
    for (char c : Name) {
      if (!IsLetter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
  }

  // True when an instruction the parser takes for a declaration starts
  // here: "<?" and "xml" in any case, then a blank or "?".
  bool DeclarationStarts() const {
    if (FText.size() < FPos + 6 || FText.compare(FPos, 2, "<?") != 0) return false;
    for (std::size_t k = 0; k < 3; ++k) {
      if ((FText[FPos + 2 + k] | 0x20) != "xml"[k]) return false;
    }
    return IsBlank(FText[FPos + 5]) || FText[FPos + 5] == '?';
  }

  bool Blanks() {
    const std::size_t from = FPos;
    while (FPos < FText.size() && IsBlank(FText[FPos])) ++FPos;
    return FPos > from;
  }

  bool Word(std::string_view W) {
    if (FText.compare(FPos, W.size(), W) != 0) return false;
    FPos += W.size();
    return true;
  }

  // Eq and a quoted value; the value without its quotes.
  std::string_view Value() {
    Blanks();
    if (FPos >= FText.size() || FText[FPos] != '=') Malformed("\"=\"");
    ++FPos;
    Blanks();
    if (FPos >= FText.size() || (FText[FPos] != '"' && FText[FPos] != '\'')) Malformed("a quoted value");
    const char quote = FText[FPos++];
    const std::size_t close = FText.find(quote, FPos);
    if (close == std::string_view::npos) Malformed("a closing quote");
    const std::string_view value = FText.substr(FPos, close - FPos);
    FPos = close + 1;
    return value;
  }

  // At names the offending value, when there is one.
  [[noreturn]] void Malformed(const char* Expected, const char* At = nullptr) const {
    const std::size_t offset = At != nullptr ? static_cast<std::size_t>(At - FText.data()) : FPos;
    throw EXMLDocError(std::string("XML declaration is malformed at offset ") + std::to_string(offset) +
                       ": expected " + Expected +
                       " (it holds version, then encoding and standalone when given, and nothing else)");
  }

  std::string_view FText;
  std::size_t FPos = 0;
};

[[noreturn]] void Fail(pugi::xml_document& doc, const std::string& msg) {
  doc.reset();
  throw EXMLDocError(msg);
}

// Parses UTF-8 text into doc, or throws with the parser's reason. A
// document has exactly one root element and no text outside it.
void ParseUtf8(pugi::xml_document& doc, std::string_view text, unsigned MoreFlags = 0) {
  doc.reset();
  // Lines name the encoding their bytes will have; their declaration is
  // held to the same form as one of bytes.
  (void)DeclaredEncoding(text);
  pugi::xml_parse_result r =
      doc.load_buffer(text.data(), text.size(), kParseFlags | MoreFlags, pugi::encoding_utf8);
  if (!r) {
    Fail(doc, std::string("XML document does not parse: ") + r.description() + " at offset " +
                  std::to_string(r.offset));
  }
  int roots = 0;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) roots++;
    // The parser takes a declaration after a comment or the root element
    // too; only the one at the start was read above.
    if (n.type() == pugi::node_declaration && n != doc.first_child())
      Fail(doc, "XML declaration allowed only at the start of the document");
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
      Fail(doc, "XML document has text outside its root element");
  }
  if (roots == 0) Fail(doc, "XML document has no root element");
  if (roots > 1) Fail(doc, "XML document has more than one root element");
  // Every writer and lister of documents indents by depth and some walk
  // them recursively: a document nested without end is refused here, once.
  if (!TidyParsed(doc, text, kMaxDocumentDepth)) {
    Fail(doc, "XML document is nested deeper than " + std::to_string(kMaxDocumentDepth) + " levels");
  }
}

// Splits the writer's "\n"-ended output into lines.
Lines SplitLines(const std::string& text) {
  Lines lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return lines;
}

// True for a byte sequence XML 1.0 does not allow in a document: control
// characters other than TAB, LF and CR, and U+FFFE and U+FFFF.
size_t ForbiddenAt(std::string_view v, size_t i) {
  unsigned char c = static_cast<unsigned char>(v[i]);
  if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return 1;
  if (c == 0xEF && i + 2 < v.size() && static_cast<unsigned char>(v[i + 1]) == 0xBF &&
      (static_cast<unsigned char>(v[i + 2]) == 0xBE || static_cast<unsigned char>(v[i + 2]) == 0xBF)) {
    return 3;
  }
  return 0;
}

// True when the value holds a character XML 1.0 forbids (see ForbiddenAt):
// one pass that looks closer only at control characters and at 0xEF.
bool HoldsForbidden(const char* Value) {
  for (auto* p = reinterpret_cast<const unsigned char*>(Value); *p != 0; ++p) {
    const unsigned char c = *p;
    if (c >= 0x20 && c != 0xEF) continue;
    if (c < 0x20) {
      if (c != '\t' && c != '\n' && c != '\r') return true;
    } else if (p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) {
      return true;
    }
  }
  return false;
}

// Copies the value without the characters XML 1.0 forbids into out; false
// when it holds none (the common case, which costs one scan).
bool DropForbidden(const char* value, std::string& out) {
  if (!HoldsForbidden(value)) return false;
  std::string_view v(value);
  size_t i = 0;
  while (i < v.size() && ForbiddenAt(v, i) == 0) ++i;
  out.assign(v.substr(0, i));
  while (i < v.size()) {
    size_t n = ForbiddenAt(v, i);
    if (n > 0) {
      i += n;
    } else {
      out += v[i++];
    }
  }
  return true;
}

// Calls Visit on every node below doc in document order, while it answers
// true. The library's own walk: it steps from node to node inside the
// library, a call per node rather than several.
template <class Visit>
void ForEachNode(const pugi::xml_document& doc, Visit visit) {
  struct TWalker : pugi::xml_tree_walker {
    explicit TWalker(Visit& V) : Fn(V) {}
    bool for_each(pugi::xml_node& n) override { return Fn(n); }
    Visit& Fn;
  } walker(visit);
  pugi::xml_node root = doc;
  root.traverse(walker);
}

// Characters XML 1.0 forbids never reach a serialised document: the writer
// would turn them into character references ("&#01;") that strict parsers
// refuse. They are dropped from texts and attribute values here, the one
// place every document passes on its way out.
void DropForbiddenCharacters(const pugi::xml_document& doc) {
  std::string clean;
  ForEachNode(doc, [&](pugi::xml_node n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      if (DropForbidden(n.value(), clean)) n.set_value(clean.c_str());
    } else if (n.type() == pugi::node_element) {
      for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        if (DropForbidden(a.value(), clean)) a.set_value(clean.c_str());
      }
    }
    return true;
  });
}

// What a reader would not keep of a text is written as character
// references, which every reader keeps: a "\r" ("&#13;"; raw, it would be
// read as "\n", and "\r\n" as "\n"), a "\n" of a text of blanks only
// ("&#10;"; raw, "\n" or " \n " would be taken for layout), and the blanks
// of a text of blanks only that stands beside other nodes ("&#09;",
// "&#32;"; raw, they would be taken for the layout between two elements).
// A "\n" in a text that holds more than blanks is kept by every reader and
// is written as it always was, so that multi-line texts keep their lines;
// so are the blanks of a text that is all its element holds. The line
// ends of the layout stay raw, and so do those of a CDATA section, which
// has no references. pugixml writes the blanks and line ends of a text
// raw and its control characters as references ("&#14;"), so a document
// with such a text is written from a copy in which four control
// characters stand for CR, LF, TAB and the space, and their references
// are renamed in what the writer gives.

// True when the nodes beside Text are all texts: the writer puts them
// together on their element's line, where the reader takes them for the
// element's one text.
bool OnlyTextsBeside(const pugi::xml_node& Text) {
  for (pugi::xml_node s = Text.previous_sibling(); s; s = s.previous_sibling()) {
    if (s.type() != pugi::node_pcdata) return false;
  }
  for (pugi::xml_node s = Text.next_sibling(); s; s = s.next_sibling()) {
    if (s.type() != pugi::node_pcdata) return false;
  }
  return true;
}

// True when the blanks of Text (a text of blanks only) go as references.
bool BlanksNeedReferences(const pugi::xml_node& Text) { return !OnlyTextsBeside(Text); }

// True when the text is not all kept when written raw.
bool NeedsReferences(const pugi::xml_node& Text) {
  const char* value = Text.value();
  if (std::strchr(value, '\r') != nullptr) return true;
  if (*value == '\0' || !Blank(value)) return false;
  return std::strchr(value, '\n') != nullptr || BlanksNeedReferences(Text);
}

bool TextsNeedReferences(const pugi::xml_document& doc) {
  bool found = false;
  ForEachNode(doc, [&](const pugi::xml_node& n) {
    found = n.type() == pugi::node_pcdata && NeedsReferences(n);
    return !found;
  });
  return found;
}

// What writing a document must see to, found in one walk over its values:
// a text that goes with references (see above), and a character XML 1.0
// forbids in a text or attribute value (DropForbiddenCharacters).
// Documents almost never hold either, so the common case costs one walk.
struct TWriteNeeds {
  bool References = false;
  bool Forbidden = false;
};

TWriteNeeds WriteNeedsOf(const pugi::xml_document& doc) {
  TWriteNeeds needs;
  ForEachNode(doc, [&](const pugi::xml_node& n) {
    switch (n.type()) {
      case pugi::node_pcdata:
        // The writing with references drops forbidden characters too.
        needs.References = NeedsReferences(n);
        if (needs.References) return false;
        [[fallthrough]];
      case pugi::node_cdata:
        needs.Forbidden = needs.Forbidden || HoldsForbidden(n.value());
        break;
      case pugi::node_element:
        for (pugi::xml_attribute a = n.first_attribute(); a && !needs.Forbidden; a = a.next_attribute())
          needs.Forbidden = HoldsForbidden(a.value());
        break;
      default:
        break;
    }
    return true;
  });
  return needs;
}

// The reference the writer gives for a control character ("&#14;").
std::string ControlReference(char C) {
  const int v = static_cast<unsigned char>(C);
  return std::string("&#") + static_cast<char>('0' + v / 10) + static_cast<char>('0' + v % 10) + ";";
}

// The references of CR, LF, TAB and the space, in the order of their
// stand-ins.
constexpr int kStandIns = 4;
constexpr const char* kReferences[kStandIns] = {"&#13;", "&#10;", "&#09;", "&#32;"};

// Control characters to stand for CR, LF, TAB and the space in doc: ones
// whose references do not stand in a part the writer copies as it is (a
// comment, a processing instruction, a CDATA section, a doctype), so that
// every one in the writer's text is a stand-in. False when too few are
// left.
bool ChooseStandIns(const pugi::xml_document& doc, char (&StandIns)[kStandIns]) {
  std::string copied;
  ForEachNode(doc, [&](const pugi::xml_node& n) {
    const pugi::xml_node_type t = n.type();
    if (t == pugi::node_comment || t == pugi::node_pi || t == pugi::node_cdata || t == pugi::node_doctype) {
      copied += n.name();
      copied += n.value();
    }
    return true;
  });
  int k = 0;
  for (char c = 1; c < 0x20 && k < kStandIns; ++c) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (copied.find(ControlReference(c)) == std::string::npos) StandIns[k++] = c;
  }
  return k == kStandIns;
}

// Writes doc, whose texts hold what a reader would not keep raw, with
// write (see above): a copy without the characters XML 1.0 forbids, what
// would be lost stood in for, and the stand-ins' references renamed.
template <class Write>
std::string WriteWithReferences(const pugi::xml_document& doc, Write write) {
  pugi::xml_document copy;
  copy.reset(doc);
  DropForbiddenCharacters(copy);
  char standIn[kStandIns];
  if (!ChooseStandIns(copy, standIn)) return write(copy);
  std::string text;
  ForEachNode(copy, [&](pugi::xml_node n) {
    if (n.type() != pugi::node_pcdata || !NeedsReferences(n)) return true;
    text = n.value();
    const bool blank = Blank(text);
    const bool blanks = blank && BlanksNeedReferences(n);
    for (char& c : text) {
      if (c == '\r') c = standIn[0];
      else if (c == '\n' && blank) c = standIn[1];
      else if (c == '\t' && blanks) c = standIn[2];
      else if (c == ' ' && blanks) c = standIn[3];
    }
    n.set_value(text.c_str());
    return true;
  });
  std::string out = write(copy);
  // A reference and its new name have the same length.
  std::string from[kStandIns];
  for (int k = 0; k < kStandIns; ++k) from[k] = ControlReference(standIn[k]);
  for (std::size_t at = out.find("&#"); at != std::string::npos; at = out.find("&#", at + 2)) {
    for (int k = 0; k < kStandIns; ++k) {
      if (out.compare(at, from[k].size(), from[k]) != 0) continue;
      out.replace(at, from[k].size(), kReferences[k]);
      break;
    }
  }
  return out;
}

// Writes doc with write (a function of the document giving its text),
// without the characters XML 1.0 forbids in its texts and attribute values
// and with what a reader would not keep of its texts as references.
template <class Write>
std::string WriteClean(const pugi::xml_document& doc, Write write) {
  const TWriteNeeds needs = WriteNeedsOf(doc);
  if (needs.References) return WriteWithReferences(doc, write);
  if (!needs.Forbidden) return write(doc);
  DropForbiddenCharacters(doc);
  // A text that was more than blanks may be blanks only now.
  if (TextsNeedReferences(doc)) return WriteWithReferences(doc, write);
  return write(doc);
}

std::string SerializeUtf8(const pugi::xml_document& doc) {
  return WriteClean(doc, [](const pugi::xml_document& d) {
    std::ostringstream os;
    d.save(os, "  ", kFormatFlags, pugi::encoding_utf8);
    return os.str();
  });
}

pugi::xml_node FindDeclaration(const pugi::xml_document& doc) {
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_declaration) return n;
  }
  return {};
}

}  // namespace

void LoadLines(pugi::xml_document& doc, const Lines& lines) {
  std::string text;
  size_t total = 0;
  for (const auto& l : lines) total += l.size() + 1;
  text.reserve(total);
  for (const auto& l : lines) {
    text += l;
    text += '\n';
  }
  ParseUtf8(doc, text);
}

Lines SaveLines(const pugi::xml_document& doc) { return SplitLines(SerializeUtf8(doc)); }

namespace {

// True when Value reads back as it stands as far as its characters go: no
// character XML forbids, and in a CDATA section (Cdata) no "\r". One scan,
// no copy: the common case of a document that is settled already.
bool SettledChars(std::string_view Value, bool Cdata = false) {
  for (size_t i = 0; i < Value.size(); ++i) {
    if ((Cdata && Value[i] == '\r') || ForbiddenAt(Value, i) != 0) return false;
  }
  return true;
}

// True when the parser keeps a text: any but an empty one, as the writer
// writes what a reader would take for layout as references.
bool TextKept(std::string_view Text) { return !Text.empty(); }

// True when the value of a comment, processing instruction or doctype
// reads back as it stands: the parser reads their line ends as "\n", and
// an instruction's value from the first character after the blanks that
// follow its name.
bool SectionSettled(const pugi::xml_node& Node) {
  const char* value = Node.value();
  if (std::strchr(value, '\r') != nullptr) return false;
  return Node.type() != pugi::node_pi || *value == '\0' || !Blank(std::string_view(value, 1));
}

bool IsSection(const pugi::xml_node& Node) { return Node.type() == pugi::node_comment || KeepsRawLineEnds(Node); }

// Gives a comment, processing instruction or doctype the value it reads
// back with (SectionSettled).
void SettleSection(pugi::xml_node Node) {
  if (SectionSettled(Node)) return;
  std::string value = Node.value();
  NormalizeLineEnds(value);
  if (Node.type() == pugi::node_pi) value.erase(0, value.find_first_not_of(" \t\n"));
  Node.set_value(value.c_str());
}

bool IsPcdata(const pugi::xml_node& n) { return n && n.type() == pugi::node_pcdata; }

// The children of Parent as they are read back: adjacent texts become one
// (the writer puts them side by side), line ends of CDATA sections,
// comments, instructions and doctypes are normalised, empty texts go
// (TextKept). Element children are settled in turn; documents are at most
// a few hundred levels deep (LoadLines refuses deeper ones).
void SettleChildren(pugi::xml_node Parent, std::string& Clean) {
  for (pugi::xml_node c = Parent.first_child(); c;) {
    pugi::xml_node next = c.next_sibling();
    switch (c.type()) {
      case pugi::node_pcdata: {
        if (!IsPcdata(next) && SettledChars(c.value()) && TextKept(c.value())) break;
        if (!DropForbidden(c.value(), Clean)) Clean.assign(c.value());
        std::string more;
        while (next && next.type() == pugi::node_pcdata) {
          if (!DropForbidden(next.value(), more)) more.assign(next.value());
          Clean += more;
          pugi::xml_node after = next.next_sibling();
          Parent.remove_child(next);
          next = after;
        }
        if (!TextKept(Clean)) {
          Parent.remove_child(c);
        } else if (Clean != c.value()) {
          c.set_value(Clean.c_str());
        }
        break;
      }
      case pugi::node_cdata: {
        if (SettledChars(c.value(), true)) break;
        bool changed = DropForbidden(c.value(), Clean);
        if (!changed) Clean.assign(c.value());
        if (NormalizeLineEnds(Clean) || changed) c.set_value(Clean.c_str());
        break;
      }
      case pugi::node_element:
        for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
          if (DropForbidden(a.value(), Clean)) a.set_value(Clean.c_str());
        }
        SettleChildren(c, Clean);
        break;
      default:
        if (IsSection(c)) SettleSection(c);
        break;
    }
    c = next;
  }
}

// Whether the element's attributes and children are settled already (see
// SettleChildren), without changing anything.
bool ElementSettled(const pugi::xml_node& Element) {
  for (pugi::xml_attribute a = Element.first_attribute(); a; a = a.next_attribute()) {
    if (HoldsForbidden(a.value())) return false;
  }
  for (pugi::xml_node c = Element.first_child(); c; c = c.next_sibling()) {
    switch (c.type()) {
      case pugi::node_pcdata:
        if (IsPcdata(c.next_sibling()) || !SettledChars(c.value()) || !TextKept(c.value())) return false;
        break;
      case pugi::node_cdata:
        if (!SettledChars(c.value(), true)) return false;
        break;
      case pugi::node_element:
        if (!ElementSettled(c)) return false;
        break;
      default:
        if (IsSection(c) && !SectionSettled(c)) return false;
        break;
    }
  }
  return true;
}

}  // namespace

bool IsSettled(const pugi::xml_document& doc) {
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && !ElementSettled(n)) return false;
    if (IsSection(n) && !SectionSettled(n)) return false;
  }
  return true;
}

std::string SettledText(std::string_view text) {
  std::string clean;
  const std::string value(text);
  if (!DropForbidden(value.c_str(), clean)) clean = value;
  return clean;
}

void SettleDocument(pugi::xml_document& doc) {
  std::string clean;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (IsSection(n)) SettleSection(n);
    if (n.type() != pugi::node_element) continue;
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
      if (DropForbidden(a.value(), clean)) a.set_value(clean.c_str());
    }
    SettleChildren(n, clean);
  }
}

namespace {

// Collects the writer's output, each "\n" it writes turned into "\r\n".
// A "\r\n" it writes (raw in a CDATA section, a comment, an instruction or
// a doctype) stays one line end, as a reader of its lines would read it,
// never "\r\r\n", which reads as two.
class CrLfWriter : public pugi::xml_writer {
 public:
  explicit CrLfWriter(std::string& out) : out_(out) {}
  void write(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    const char* end = p + size;
    // Room for the piece and its CRs at once (lines are seldom shorter
    // than eight bytes), rather than a string grown line by line.
    out_.reserve(out_.size() + size + size / 8);
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (nl == nullptr) {
        out_.append(p, static_cast<size_t>(end - p));
        break;
      }
      out_.append(p, static_cast<size_t>(nl - p));
      out_ += !out_.empty() && out_.back() == '\r' ? "\n" : "\r\n";
      p = nl + 1;
    }
  }

 private:
  std::string& out_;
};

}  // namespace

// The lines of SaveLines, each ended by "\r\n", written in one pass.
std::string SaveText(const pugi::xml_document& doc) {
  std::string plain;
  if (WritePlainText(plain, doc)) return plain;
  return WriteClean(doc, [](const pugi::xml_document& d) {
    std::string out;
    CrLfWriter writer(out);
    d.save(writer, "  ", kFormatFlags, pugi::encoding_utf8);
    // The last line ends with "\r\n" even when the writer left it open.
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    return out;
  });
}

std::string DeclaredEncoding(std::string_view text) { return TDeclarationReader(text).Encoding(); }

std::string DocumentEncoding(const pugi::xml_document& doc) {
  return FindDeclaration(doc).attribute("encoding").value();
}

void SetDocumentEncoding(pugi::xml_document& doc, std::string_view encoding) {
  pugi::xml_node decl = FindDeclaration(doc);
  if (!decl) {
    decl = doc.prepend_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
  }
  // In the declaration's order: after version, before standalone.
  pugi::xml_attribute enc = decl.attribute("encoding");
  if (!enc) {
    pugi::xml_attribute version = decl.attribute("version");
    if (!version) {
      version = decl.prepend_attribute("version");
      version.set_value("1.0");
    }
    enc = decl.insert_attribute_after("encoding", version);
  }
  enc.set_value(std::string(encoding).c_str());
}

namespace {

// The refusal of a byte at Offset of Bytes that begins no character of
// the encoding the document is read in.
[[noreturn]] void NoCharacterAt(std::string_view Bytes, std::size_t Offset, const char* ReadAs,
                                const std::string& Declared) {
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(Bytes[Offset])));
  std::string why = std::string("XML document holds a byte that is no ") + ReadAs + " character (" + byte +
                    " at offset " + std::to_string(Offset) + ")";
  // A declaration of another encoding than these two is read as UTF-8.
  std::string name;
  for (char c : Declared) {
    if (c != '-' && c != '_') name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (!Declared.empty() && std::strcmp(ReadAs, "UTF-8") == 0 && name != "utf8") {
    why += "; a document declared \"" + Declared + "\" is read as UTF-8";
  }
  throw EXMLDocError(why);
}

// Bytes that are no character of the encoding the document is read in are
// refused, never replaced: a replacement would be saved as another
// character ("?"), in a name too, where the file then no longer loads.
void LoadBytesWith(pugi::xml_document& doc, std::string_view bytes, unsigned MoreFlags) {
  doc.reset();
  // ASCII reads the same in CP932 and UTF-8: parsed as it is.
  if (platform::IsAscii(bytes)) {
    ParseUtf8(doc, bytes, MoreFlags);
    return;
  }
  const std::string declared = DeclaredEncoding(bytes);
  std::size_t fault;
  if (platform::IsShiftJisName(declared)) {
    std::string text;
    if (!platform::Cp932ToUtf8Exact(bytes, text, fault)) NoCharacterAt(bytes, fault, "Shift_JIS", declared);
    ParseUtf8(doc, text, MoreFlags);
  } else {
    fault = platform::Utf8FaultAt(bytes);
    if (fault != std::string_view::npos) NoCharacterAt(bytes, fault, "UTF-8", declared);
    ParseUtf8(doc, bytes, MoreFlags);
  }
}

}  // namespace

void LoadBytes(pugi::xml_document& doc, std::string_view bytes) { LoadBytesWith(doc, bytes, 0); }

void LoadBytesWithDoctype(pugi::xml_document& doc, std::string_view bytes) {
  LoadBytesWith(doc, bytes, pugi::parse_doctype);
}

void LoadCheckedBytes(pugi::xml_document& doc, std::string_view bytes) {
  doc.reset();
  std::string converted;
  std::string_view text = bytes;
  if (!platform::IsAscii(bytes) && platform::IsShiftJisName(DeclaredEncoding(bytes))) {
    if (!platform::Cp932ToUtf8Exact(bytes, converted))
      throw EXMLDocError("XML document declared Shift_JIS holds bytes that are no CP932 character");
    text = converted;
  }
  if (TTextFault f = FindDocumentFault(text)) {
    throw EXMLDocError("XML document holds " + f.Describe() + " (at offset " + std::to_string(f.Offset) +
                       ")");
  }
  ParseUtf8(doc, text);
}

namespace {

// Text of doc in the bytes of the encoding its declaration names.
std::string EncodedAsDeclared(const pugi::xml_document& doc, std::string text) {
  if (!platform::IsAscii(text) && platform::IsShiftJisName(DocumentEncoding(doc))) {
    return ShiftJisBytes(doc, std::move(text));
  }
  return text;
}

}  // namespace

std::string SaveBytes(const pugi::xml_document& doc) { return EncodedAsDeclared(doc, SaveText(doc)); }

std::string SaveBytesAs(const pugi::xml_document& doc, std::string_view encoding) {
  // The declaration's encoding as the writer puts it, changed in the text;
  // any other form of document is changed on a copy.
  const pugi::xml_node first = doc.first_child();
  const pugi::xml_attribute declared =
      first.type() == pugi::node_declaration ? first.attribute("encoding") : pugi::xml_attribute();
  const std::string_view value = declared.value();
  if (!declared || value.find_first_of("&<>\"'") != std::string_view::npos ||
      encoding.find_first_of("&<>\"'") != std::string_view::npos) {
    pugi::xml_document copy;
    copy.reset(doc);
    SetDocumentEncoding(copy, encoding);
    return SaveBytes(copy);
  }
  std::string text = SaveText(doc);
  const std::string was = "encoding=\"" + std::string(value) + "\"";
  const size_t at = text.find(was);
  if (at == std::string::npos || at > text.find("?>")) {
    pugi::xml_document copy;
    copy.reset(doc);
    SetDocumentEncoding(copy, encoding);
    return SaveBytes(copy);
  }
  text.replace(at, was.size(), "encoding=\"" + std::string(encoding) + "\"");
  if (platform::IsShiftJisName(encoding)) return ShiftJisBytes(doc, std::move(text));
  return text;
}

std::string LinesToBytes(const Lines& lines) {
  pugi::xml_document doc;
  LoadLines(doc, lines);
  return SaveBytes(doc);
}

Lines BytesToLines(std::string_view bytes) {
  pugi::xml_document doc;
  LoadBytes(doc, bytes);
  return SaveLines(doc);
}

}  // namespace kovel
