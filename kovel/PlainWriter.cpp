// The plain writer (kovel/PlainWriter.h).
#include "kovel/PlainWriter.h"

#include <algorithm>
#include <cstring>

#include "kovel/XmlChars.h"
#include "kovel/XmlDraft.h"

namespace kovel {

namespace {

// What a byte is to TPlainWriter (below): one it cannot copy as it is in
// a text (kTextStop) or an attribute value (kValueStop), that is control
// characters, the markup characters the library escapes there ("&", "<",
// and ">" in a text, "\"" in a value) and the first byte of U+FFFE and
// U+FFFF; and one that is no blank (kNoBlank).
enum : unsigned char { kTextStop = 1, kValueStop = 2, kNoBlank = 4 };
struct TByteClasses {
  unsigned char Of[256];
  constexpr TByteClasses() : Of() {
    for (int c = 0; c < 256; ++c) {
      unsigned char k = 0;
      if (c < 0x20 || c == '&' || c == '<' || c == 0xEF) k = kTextStop | kValueStop;
      if (c == '>') k |= kTextStop;
      if (c == '"') k |= kValueStop;
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') k |= kNoBlank;
      Of[c] = k;
    }
  }
};
constexpr TByteClasses kByteClasses{};

// The writer of both forms: a whole tree (Write) and a reply's cut text
// with the blocks of its draft (WriteCut). Either answers false, and
// leaves the text undefined, at the first node it leaves to the general
// way.
class TPlainWriter {
 public:
  // Writes into Out, which holds the text after a Write that succeeds.
  explicit TPlainWriter(std::string& Out) : FOut(Out) {
    FOut.resize(2048);
    FAt = FOut.data();
    FLimit = FAt + FOut.size();
  }
  TPlainWriter(const TPlainWriter&) = delete;
  TPlainWriter& operator=(const TPlainWriter&) = delete;

  bool Write(const pugi::xml_document& doc) {
    const pugi::xml_node first = doc.first_child();
    if (!first) return false;
    // A document without a declaration is given the library's.
    if (first.type() != pugi::node_declaration) Put("<?xml version=\"1.0\"?>\r\n");
    bool newline = false;
    for (pugi::xml_node n = first; n; n = n.next_sibling()) {
      if (newline) Put("\r\n");
      if (n.type() == pugi::node_declaration && n == first) {
        if (!Name("<?", n.name()) || !Attributes(n)) return false;
        Put("?>");
      } else if (n.type() != pugi::node_element || !Element(n, 0)) {
        return false;
      }
      newline = true;
    }
    Put("\r\n");
    return Done();
  }

  // The cut text and the draft's blocks (WriteCutText). Each place
  // follows an element of its parent: every block takes a line.
  bool WriteCut(const std::string (&Pieces)[8], const std::string_view (&Texts)[5], const TXmlDraft& Draft) {
    for (int i = 0; i < 5; ++i) {
      Put(Pieces[i].data(), Pieces[i].size());
      if (!Texts[i].empty() && !Value(Texts[i].data(), false)) return false;
    }
    Put(Pieces[5].data(), Pieces[5].size());
    if (!DraftTops(Draft, TXmlDraft::TPlace::Reply, 2)) return false;
    Put(Pieces[6].data(), Pieces[6].size());
    if (!DraftTops(Draft, TXmlDraft::TPlace::Root, 1)) return false;
    Put(Pieces[7].data(), Pieces[7].size());
    return Done();
  }

 private:
  bool Done() {
    FOut.resize(static_cast<std::size_t>(FAt - FOut.data()));
    return true;
  }

  // The draft's tops of Place, each on a line of its own at Depth.
  bool DraftTops(const TXmlDraft& Draft, TXmlDraft::TPlace Place, unsigned Depth) {
    for (const TXmlDraft::TTop& top : Draft.Tops()) {
      if (top.Place != Place) continue;
      NewLine(Depth);
      if (!DraftElement(Draft, top.Element, Depth)) return false;
    }
    return true;
  }

  // An element of the draft, as Element writes it once it is in the tree:
  // its text (the tree's first child) before its child elements.
  bool DraftElement(const TXmlDraft& Draft, std::int32_t Index, unsigned Depth) {
    if (Depth > static_cast<unsigned>(kMaxDocumentDepth)) return false;
    const TXmlDraft::TElement& e = Draft.Element(Index);
    const char* name = Draft.Text(e.Name);
    const std::size_t n = e.NameSize;
    StartTag(name, n);
    for (std::int32_t a = e.FirstAttribute; a >= 0; a = Draft.Attribute(a).Next) {
      const TXmlDraft::TAttribute& attr = Draft.Attribute(a);
      if (!Name(" ", Draft.Text(attr.Name))) return false;
      Put("=\"");
      if (!Value(Draft.Text(attr.Value), true)) return false;
      Put("\"");
    }
    Put(">");
    bool layout = true;
    if (e.TextSize > 0) {
      if (!Value(Draft.Text(e.Text), false)) return false;
      layout = false;
    }
    for (std::int32_t c = e.FirstChild; c >= 0; c = Draft.Element(c).Next) {
      if (layout) NewLine(Depth + 1);
      if (!DraftElement(Draft, c, Depth + 1)) return false;
      layout = true;
    }
    if (layout && (e.TextSize > 0 || e.FirstChild >= 0)) NewLine(Depth);
    EndTag(name, n);
    return true;
  }

  // Room for n more bytes at the end of the text.
  [[gnu::always_inline]] char* Room(std::size_t n) {
    if (static_cast<std::size_t>(FLimit - FAt) < n) [[unlikely]]
      Grow(n);
    char* at = FAt;
    FAt += n;
    return at;
  }
  [[gnu::noinline]] void Grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(FAt - FOut.data());
    FOut.resize(std::max(FOut.size() * 2, used + n));
    FAt = FOut.data() + used;
    FLimit = FOut.data() + FOut.size();
  }
  void Put(const char* p, std::size_t n) { std::memcpy(Room(n), p, n); }
  template <std::size_t N>
  void Put(const char (&Text)[N]) {
    std::memcpy(Room(N - 1), Text, N - 1);
  }
  void Indent(unsigned Depth) {
    const std::size_t n = 2 * static_cast<std::size_t>(Depth);
    std::memset(Room(n), ' ', n);
  }

  // A line end and the indentation of Depth.
  void NewLine(unsigned Depth) {
    Put("\r\n");
    Indent(Depth);
  }
  // "<name" and "</name>" of a name of N bytes.
  void StartTag(const char* Name, std::size_t N) {
    char* at = Room(N + 1);
    at[0] = '<';
    std::memcpy(at + 1, Name, N);
  }
  void EndTag(const char* Name, std::size_t N) {
    char* at = Room(N + 3);
    at[0] = '<';
    at[1] = '/';
    std::memcpy(at + 2, Name, N);
    at[N + 2] = '>';
  }

  bool Name(const char* Lead, const char* Name) {
    const std::size_t n = std::strlen(Name);
    if (n == 0) return false;
    const std::size_t lead = std::strlen(Lead);
    char* at = Room(lead + n);
    std::memcpy(at, Lead, lead);
    std::memcpy(at + lead, Name, n);
    return true;
  }

  // A text (Attribute false) or attribute value, escaped as the library
  // escapes it. False for what the general way must see to: in a text a
  // "\r", blanks only, or nothing; anywhere a character XML forbids.
  bool Value(const char* Text, bool Attribute) {
    const auto* p = reinterpret_cast<const unsigned char*>(Text);
    const unsigned char stop = Attribute ? kValueStop : kTextStop;
    unsigned char seen = 0;
    for (;;) {
      const unsigned char* run = p;
      while ((kByteClasses.Of[*p] & stop) == 0) seen |= kByteClasses.Of[*p++];
      if (p != run) Put(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      switch (*p) {
        case 0:
          return Attribute || (seen & kNoBlank) != 0;
        case '&':
          Put("&amp;");
          break;
        case '<':
          Put("&lt;");
          break;
        case '>':
          Put("&gt;");
          break;
        case '"':
          Put("&quot;");
          break;
        case 0xEF:
          if (p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) return false;
          Put("\xEF");
          break;
        case '\t':
          if (Attribute) Put("&#09;");
          else Put("\t");
          break;
        case '\n':
          if (Attribute) Put("&#10;");
          else Put("\r\n");
          break;
        case '\r':
          if (!Attribute) return false;
          Put("&#13;");
          break;
        default:
          return false;
      }
      seen |= kByteClasses.Of[*p++];
    }
  }

  bool Attributes(const pugi::xml_node& n) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
      if (!Name(" ", a.name())) return false;
      Put("=\"");
      if (!Value(a.value(), true)) return false;
      Put("\"");
    }
    return true;
  }

  // An element at Depth, its indentation written by the caller. After a
  // text nothing is put before the next node or the end tag: they follow
  // on the text's line, as the library writes them. A document nested
  // deeper than any that is read goes the general way, which keeps no
  // stack per level.
  bool Element(const pugi::xml_node& e, unsigned Depth) {
    if (Depth > static_cast<unsigned>(kMaxDocumentDepth)) return false;
    const char* name = e.name();
    const std::size_t n = std::strlen(name);
    if (n == 0) return false;
    StartTag(name, n);
    if (!Attributes(e)) return false;
    Put(">");
    bool layout = true;
    const pugi::xml_node first = e.first_child();
    for (pugi::xml_node c = first; c; c = c.next_sibling()) {
      const pugi::xml_node_type type = c.type();
      if (type == pugi::node_pcdata) {
        if (!Value(c.value(), false)) return false;
        layout = false;
        continue;
      }
      if (type != pugi::node_element) return false;
      if (layout) NewLine(Depth + 1);
      if (!Element(c, Depth + 1)) return false;
      layout = true;
    }
    if (layout && first) NewLine(Depth);
    EndTag(name, n);
    return true;
  }

  std::string& FOut;
  char* FAt;     // where the next byte goes
  char* FLimit;  // the end of FOut's room
};

}  // namespace

bool WritePlainText(std::string& Out, const pugi::xml_document& Doc) { return TPlainWriter(Out).Write(Doc); }

bool WriteCutText(std::string& Out, const std::string (&Pieces)[8], const std::string_view (&Texts)[5],
                  const TXmlDraft& Draft) {
  return TPlainWriter(Out).WriteCut(Pieces, Texts, Draft);
}

}  // namespace kovel
