// Lines, bytes and the DOM. The parser always reads UTF-8: lines are UTF-8
// by definition, and bytes are converted first when their declaration
// names Shift_JIS. The declaration node is kept, so a document saved again
// names the encoding it came in.
#include "kovel/XmlLines.h"

#include <cstring>
#include <sstream>
#include <vector>

#include "platform/text/Cp932.h"

namespace kovel {

namespace {

// Parsed as a fragment so that stray text beside the root element is seen
// and refused below instead of being dropped quietly.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration |
                                 pugi::parse_comments | pugi::parse_pi | pugi::parse_fragment;
constexpr unsigned kFormatFlags = pugi::format_indent | pugi::format_no_empty_element_tags;

// True when some node lies deeper than MaxDepth below the document (the
// document's own children at depth 0), looked at in the library's own walk.
class TDepthWalker : public pugi::xml_tree_walker {
 public:
  explicit TDepthWalker(int MaxDepth) : FMax(MaxDepth) {}
  bool for_each(pugi::xml_node&) override {
    // The walk starts at the document, so its children stand at depth 0.
    if (depth() > FMax) {
      Deep = true;
      return false;
    }
    return true;
  }
  bool Deep = false;

 private:
  int FMax;
};

bool TooDeep(pugi::xml_document& doc, int MaxDepth) {
  TDepthWalker walker(MaxDepth);
  doc.traverse(walker);
  return walker.Deep;
}

[[noreturn]] void Fail(pugi::xml_document& doc, const std::string& msg) {
  doc.reset();
  throw EXMLDocError(msg);
}

// Parses UTF-8 text into doc, or throws with the parser's reason. A
// document has exactly one root element and no text outside it.
void ParseUtf8(pugi::xml_document& doc, std::string_view text) {
  doc.reset();
  pugi::xml_parse_result r =
      doc.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
  if (!r) {
    Fail(doc, std::string("XML document does not parse: ") + r.description() + " at offset " +
                  std::to_string(r.offset));
  }
  int roots = 0;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) roots++;
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
      Fail(doc, "XML document has text outside its root element");
  }
  if (roots == 0) Fail(doc, "XML document has no root element");
  if (roots > 1) Fail(doc, "XML document has more than one root element");
  // Every writer and lister of documents indents by depth and some walk
  // them recursively: a document nested without end is refused here, once.
  if (TooDeep(doc, kMaxDocumentDepth)) {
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

// Copies the value without the characters XML 1.0 forbids into out; false
// when it holds none (the common case, which costs one scan).
bool DropForbidden(const char* value, std::string& out) {
  std::string_view v(value);
  size_t i = 0;
  while (i < v.size() && ForbiddenAt(v, i) == 0) ++i;
  if (i == v.size()) return false;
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

// Characters XML 1.0 forbids never reach a serialised document: the writer
// would turn them into character references ("&#01;") that strict parsers
// refuse. They are dropped from texts and attribute values here, the one
// place every document passes on its way out.
void DropForbiddenCharacters(const pugi::xml_document& doc) {
  std::string clean;
  pugi::xml_node n = doc.first_child();
  while (n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      if (DropForbidden(n.value(), clean)) n.set_value(clean.c_str());
    } else if (n.type() == pugi::node_element) {
      for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        if (DropForbidden(a.value(), clean)) a.set_value(clean.c_str());
      }
    }
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) {
      n = n.parent();
      if (n == doc) return;
    }
    if (n) n = n.next_sibling();
  }
}

// True when serialised text may come from a document that holds what
// DropForbiddenCharacters removes: the writer turns a control character of
// a text or attribute into a character reference ("&#"; a "&" of the text
// itself is written "&amp;"), writes one of a CDATA section as it is, and
// writes U+FFFE and U+FFFF as they are. Documents almost never hold one,
// so the walk through the tree is left for the texts that might.
bool MayHoldForbidden(std::string_view out) {
  const auto* p = reinterpret_cast<const unsigned char*>(out.data());
  const std::size_t n = out.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c != '&' && c != 0xEF) continue;
    if (c == '&') {
      if (i + 1 < n && p[i + 1] == '#') return true;
    } else if (c == 0xEF) {
      if (i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) return true;
    } else if (c != '\t' && c != '\n' && c != '\r') {
      return true;
    }
  }
  return false;
}

// Writes doc with write (a function of the document giving its text),
// first dropping the characters XML 1.0 forbids when the text shows it
// may hold some.
template <class Write>
std::string WriteClean(const pugi::xml_document& doc, Write write) {
  std::string out = write(doc);
  if (!MayHoldForbidden(out)) return out;
  DropForbiddenCharacters(doc);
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

// The encoding named by the declaration at the start of raw bytes, read
// as ASCII (every encoding we accept is ASCII-compatible there).
std::string RawDeclaredEncoding(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' ||
                              bytes[i] == '\n'))
    i++;
  bytes.remove_prefix(i);
  if (bytes.substr(0, 5) != "<?xml") return {};
  size_t end = bytes.find("?>");
  if (end == std::string_view::npos) return {};
  std::string_view decl = bytes.substr(5, end - 5);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  size_t p = at + std::strlen("encoding");
  while (p < decl.size() && (decl[p] == ' ' || decl[p] == '\t' || decl[p] == '\r' ||
                             decl[p] == '\n'))
    p++;
  if (p >= decl.size() || decl[p] != '=') return {};
  p++;
  while (p < decl.size() && (decl[p] == ' ' || decl[p] == '\t' || decl[p] == '\r' ||
                             decl[p] == '\n'))
    p++;
  if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return {};
  char quote = decl[p++];
  size_t close = decl.find(quote, p);
  if (close == std::string_view::npos) return {};
  return std::string(decl.substr(p, close - p));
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

// Collects the writer's output, each "\n" it writes turned into "\r\n".
class CrLfWriter : public pugi::xml_writer {
 public:
  explicit CrLfWriter(std::string& out) : out_(out) {}
  void write(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    const char* end = p + size;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (nl == nullptr) {
        out_.append(p, static_cast<size_t>(end - p));
        break;
      }
      out_.append(p, static_cast<size_t>(nl - p));
      out_ += "\r\n";
      p = nl + 1;
    }
  }

 private:
  std::string& out_;
};

}  // namespace

// The lines of SaveLines, each ended by "\r\n", written in one pass.
std::string SaveText(const pugi::xml_document& doc) {
  return WriteClean(doc, [](const pugi::xml_document& d) {
    std::string out;
    CrLfWriter writer(out);
    d.save(writer, "  ", kFormatFlags, pugi::encoding_utf8);
    // The last line ends with "\r\n" even when the writer left it open.
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    return out;
  });
}

std::string DocumentEncoding(const pugi::xml_document& doc) {
  return FindDeclaration(doc).attribute("encoding").value();
}

void SetDocumentEncoding(pugi::xml_document& doc, std::string_view encoding) {
  pugi::xml_node decl = FindDeclaration(doc);
  if (!decl) {
    decl = doc.prepend_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
  }
  pugi::xml_attribute enc = decl.attribute("encoding");
  if (!enc) enc = decl.append_attribute("encoding");
  enc.set_value(std::string(encoding).c_str());
}

void LoadBytes(pugi::xml_document& doc, std::string_view bytes) {
  // ASCII reads the same in CP932 and UTF-8: parsed as it is.
  if (!platform::IsAscii(bytes) && platform::IsShiftJisName(RawDeclaredEncoding(bytes))) {
    ParseUtf8(doc, platform::Cp932ToUtf8(bytes));
  } else {
    ParseUtf8(doc, bytes);
  }
}

std::string SaveBytes(const pugi::xml_document& doc) {
  std::string text = SaveText(doc);
  if (!platform::IsAscii(text) && platform::IsShiftJisName(DocumentEncoding(doc))) {
    return platform::Utf8ToCp932(text);
  }
  return text;
}

namespace {

bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

// A name the writer writes and the reader reads back as it is.
bool PlainName(const char* name) {
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  if (!IsNameStart(*p)) return false;
  for (++p; *p; ++p) {
    if (!IsNameStart(*p) && !(*p >= '0' && *p <= '9') && *p != '-' && *p != '.') return false;
  }
  return true;
}

// U+FFFE or U+FFFF at p (UTF-8).
bool NonCharacterAt(const unsigned char* p) {
  return p[0] == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF);
}

// A text that comes back as it is: not empty, not blank, and without a
// character the writer or the reader changes (CR is turned into LF).
bool PlainText(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  bool blank = true;
  for (; *p; ++p) {
    if (*p < 0x20) {
      if (*p != '\t' && *p != '\n') return false;
      continue;
    }
    if (*p != ' ') blank = false;
    if (*p == 0xEF && NonCharacterAt(p)) return false;
  }
  return !blank;
}

// An attribute value that comes back as it is.
bool PlainValue(const char* value) {
  for (const auto* p = reinterpret_cast<const unsigned char*>(value); *p; ++p) {
    if (*p < 0x20) return false;
    if (*p == 0xEF && NonCharacterAt(p)) return false;
  }
  return true;
}

bool PlainAttributes(const pugi::xml_node& n) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    if (!PlainName(a.name()) || !PlainValue(a.value())) return false;
  }
  return true;
}

}  // namespace

namespace {

// Looks at every node below the root once, in the library's own walk:
// elements plain and not too deep, texts plain and each its element's only
// child, nothing else; empty texts are noted to be dropped afterwards.
class TReadBackWalker : public pugi::xml_tree_walker {
 public:
  bool for_each(pugi::xml_node& n) override {
    switch (n.type()) {
      case pugi::node_element:
        // depth() counts from the root's children (0); the root stands at
        // depth 0 of the document's elements.
        Plain = depth() + 1 < kMaxDocumentDepth && PlainName(n.name()) && *n.value() == '\0' &&
                PlainAttributes(n);
        break;
      case pugi::node_pcdata:
        if (*n.value() == '\0') {
          Empty.push_back(n);
        } else {
          Plain = PlainText(n.value()) && !n.previous_sibling() && !n.next_sibling();
        }
        break;
      default:
        Plain = false;
    }
    return Plain;
  }

  bool Plain = true;
  std::vector<pugi::xml_node> Empty;
};

}  // namespace

bool MakeAsReadBack(pugi::xml_document& doc) {
  // The writer adds a declaration to a document without one.
  pugi::xml_node top = doc.first_child();
  if (top.type() != pugi::node_declaration || std::strcmp(top.name(), "xml") != 0 ||
      *top.value() != '\0' || top.first_child() || !PlainAttributes(top))
    return false;
  pugi::xml_node root = top.next_sibling();
  if (root.type() != pugi::node_element || root.next_sibling()) return false;
  if (!PlainName(root.name()) || *root.value() != '\0' || !PlainAttributes(root)) return false;
  TReadBackWalker walker;
  root.traverse(walker);
  if (!walker.Plain) return false;
  // An empty text is written as nothing: the reader makes none. A text
  // that had an empty one beside it was refused above, and stays refused.
  for (pugi::xml_node& e : walker.Empty) e.parent().remove_child(e);
  return true;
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
