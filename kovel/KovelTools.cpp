// Request and reply documents: templates, builders, accessors, payload
// insertion, escaping and tree listing.
#include "kovel/KovelTools.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

#include "kovel/Calendar.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelNamespace.h"
#include "kovel/PlainWriter.h"
#include "kovel/XmlChars.h"
#include "kovel/XmlDraft.h"
#include "platform/text/Cp932.h"

namespace kovel {

namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>";

std::string RootStartTag(const char* name) {
  return std::string("<") + name + " xmlns=\"" + KOVEL_NAMESPACE + "\">";
}

// The header lines shared by the request and reply templates (lines 3-12).
void AppendHeaderStart(Lines& l) {
  l.push_back("  <Header>");
  l.push_back("    <MsgID></MsgID>");
  l.push_back("    <Date></Date>");
  l.push_back("    <Time></Time>");
  l.push_back("    <Sender>");
  l.push_back("      <HostName></HostName>");
  l.push_back("      <MACAddr></MACAddr>");
  l.push_back("    </Sender>");
  l.push_back("    <Repeater>");
  l.push_back("    </Repeater>");
}

// Splits an AttrList line at its first "=".
std::pair<std::string, std::string> SplitAttrLine(const std::string& line) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return {line, std::string()};
  return {line.substr(0, eq), line.substr(eq + 1)};
}

// The path of a single child element named by a caller, or an error.
std::string ChildPath(std::string_view parent, std::string_view Node) {
  if (!IsXmlElementName(Node)) throw EXMLDocError("invalid element name \"" + std::string(Node) + "\"");
  return std::string(parent) + "/" + std::string(Node);
}

void SetAttributes(pugi::xml_node node, const Lines& AttrList) {
  for (const auto& line : AttrList) {
    auto [name, value] = SplitAttrLine(line);
    // An attribute's name follows the rule of an element's.
    if (!IsXmlElementName(name)) throw EXMLDocError("invalid attribute line \"" + line + "\"");
    pugi::xml_attribute a = node.attribute(name.c_str());
    if (!a) a = node.append_attribute(name.c_str());
    a.set_value(value.c_str(), value.size());
  }
}

// Fills the header fields a fresh request or reply gets.
// The text of Parent's child Name (made when missing), as SetPathText
// sets the text at a path.
void SetChildText(pugi::xml_node Parent, const char* Name, std::string_view Text) {
  pugi::xml_node node = Parent.child(Name);
  if (!node) node = Parent.append_child(Name);
  while (node.first_child()) node.remove_child(node.first_child());
  if (!Text.empty()) node.append_child(pugi::node_pcdata).set_value(Text.data(), Text.size());
}

// The date and time a header carries now, as this thread last wrote them:
// they are written anew only when the second changes, as a busy thread
// stamps many documents in one second.
struct THeaderStamp {
  std::time_t Second = -1;
  std::string Date, Time;
};

void StampSecond(THeaderStamp& stamp, std::time_t second) {
  const TCalendar c = TCalendar::FromTime(second);
  stamp.Date = c.Format("yyyy/mm/dd");
  stamp.Time = c.Format("hh:nn:ss");
  stamp.Second = second;
}

const THeaderStamp& HeaderStamp() {
  thread_local THeaderStamp stamp;
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (now != stamp.Second) StampSecond(stamp, now);
  return stamp;
}

// The stamp of a given second: now's, or one gone by (a reply started in
// the second before).
const THeaderStamp& HeaderStampOf(std::time_t second) {
  const THeaderStamp& now = HeaderStamp();
  if (now.Second == second) return now;
  thread_local THeaderStamp other;
  if (other.Second != second) StampSecond(other, second);
  return other;
}

// The header's fields but the message id.
void FillHeaderStamp(pugi::xml_node header, const THeaderStamp& stamp) {
  SetChildText(header, "Date", stamp.Date);
  SetChildText(header, "Time", stamp.Time);
  pugi::xml_node sender = header.child("Sender");
  if (!sender) sender = header.append_child("Sender");
  SetChildText(sender, "HostName", XmtGetHostName());
  SetChildText(sender, "MACAddr", XmtGetMacAddress());
}

void FillHeader(pugi::xml_document& doc, std::string_view MsgID, const THeaderStamp& stamp) {
  pugi::xml_node header = EnsurePath(doc, "Header");
  SetChildText(header, "MsgID", MsgID);
  FillHeaderStamp(header, stamp);
}

void FillHeader(pugi::xml_document& doc) { FillHeader(doc, XmtNewMessageIDStr(), HeaderStamp()); }

// Parses XML, lets change work on the DOM and writes the result back. XML
// is untouched when it does not parse or change throws.
template <typename Change>
void EditLines(Lines& XML, Change change) {
  pugi::xml_document doc;
  LoadLines(doc, XML);
  change(doc);
  XML = SaveLines(doc);
}

void InsertBeforeLast(const Lines& ListDoc, Lines& XML, std::string_view closing) {
  size_t at = XML.size();
  for (size_t i = 0; i < XML.size(); i++) {
    if (XML[i].find(closing) != std::string::npos) at = i;
  }
  if (at == XML.size()) return;
  XML.insert(XML.begin() + static_cast<std::ptrdiff_t>(at), ListDoc.begin(), ListDoc.end());
}

// True for an element whose only child is one text node (PCDATA or CDATA).
bool IsTextElement(const pugi::xml_node& n) {
  pugi::xml_node c = n.first_child();
  return c && !c.next_sibling() &&
         (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata);
}

// Markup characters of a text or a double-quoted attribute value as
// entities; a value without them comes out unchanged.
std::string EscapeMarkup(std::string_view Text, bool Attribute) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (Attribute) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default: out += c;
    }
  }
  return out;
}

void TreeList(const pugi::xml_node& node, Lines& out, bool withAttrs, bool encode) {
  if (node.type() != pugi::node_element) return;
  std::string open = std::string("<") + node.name() + (withAttrs ? GetAttrList(node) : "");
  if (IsTextElement(node)) {
    std::string text = node.first_child().value();
    if (encode) text = XmtReplaceXMLText(text, true);
    out.push_back(open + ">" + EscapeMarkup(text, false) + "</" + node.name() + ">");
  } else if (node.first_child()) {
    out.push_back(open + ">");
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
      TreeList(c, out, withAttrs, encode);
    out.push_back(std::string("</") + node.name() + ">");
  } else {
    out.push_back(open + "/>");
  }
}

}  // namespace

const Lines& KOVEL_BaseCmd() {
  static const Lines lines = [] {
    Lines l{kDeclaration, RootStartTag("Message")};
    AppendHeaderStart(l);
    l.push_back("    <PeerIPAddr></PeerIPAddr>");
    l.push_back("  </Header>");
    l.push_back("  <Request>");
    l.push_back("    <Class></Class>");
    l.push_back("    <Command></Command>");
    l.push_back("  </Request>");
    l.push_back("</Message>");
    return l;
  }();
  return lines;
}

const Lines& KOVEL_BaseReply() {
  static const Lines lines = [] {
    Lines l{kDeclaration, RootStartTag("Message")};
    AppendHeaderStart(l);
    l.push_back("  </Header>");
    l.push_back("  <Reply>");
    l.push_back("    <ReqMsgID></ReqMsgID>");
    l.push_back("    <Result></Result>");
    l.push_back("    <ErrorText></ErrorText>");
    l.push_back("    <ErrorCode></ErrorCode>");
    l.push_back("  </Reply>");
    l.push_back("</Message>");
    return l;
  }();
  return lines;
}

const Lines& KOVEL_BaseHeaderOnly() {
  static const Lines lines = [] {
    const Lines& cmd = KOVEL_BaseCmd();
    Lines l(cmd.begin(), cmd.begin() + 14);
    l.push_back("</Message>");
    return l;
  }();
  return lines;
}

const Lines& KOVEL_HistoryItem() {
  static const Lines lines{
      kDeclaration,
      RootStartTag("HistoryList"),
      "  <Item>",
      "    <TimeStamp></TimeStamp>",
      "    <Log></Log>",
      "  </Item>",
      "</HistoryList>",
  };
  return lines;
}

void CopyBaseCmdXML(Lines& XML) { XML = KOVEL_BaseCmd(); }

void CopyBaseReplyXML(Lines& XML) { XML = KOVEL_BaseReply(); }

void BuildCmdSkel(std::string_view Cls, std::string_view Cmd, Lines& XML, bool DelayMode) {
  Lines attrs;
  if (DelayMode) attrs.push_back("transaction=delay");
  BuildCmdSkel2(Cls, Cmd, XML, attrs);
}

void BuildCmdSkel2(std::string_view Cls, std::string_view Cmd, Lines& XML, const Lines& AttrList) {
  pugi::xml_document doc;
  BuildCmdDoc(Cls, Cmd, doc, AttrList);
  XML = SaveLines(doc);
}

void BuildCmdDoc(std::string_view Cls, std::string_view Cmd, pugi::xml_document& doc,
                 const Lines& AttrList) {
  static const pugi::xml_document& skeleton = *[] {
    auto* d = new pugi::xml_document;
    LoadLines(*d, KOVEL_BaseCmd());
    return d;
  }();
  doc.reset(skeleton);
  SetPathText(doc, "Request/Class", Cls);
  SetPathText(doc, "Request/Command", Cmd);
  FillHeader(doc);
  SetAttributes(FindPath(doc, "Request/Command"), AttrList);
}

void BuildReplySkel(std::string_view ReqMsgID, Lines& XML) {
  pugi::xml_document doc;
  BuildReplyDoc(ReqMsgID, doc);
  XML = SaveLines(doc);
}

namespace {

// The reply's template, parsed once.
const pugi::xml_document& ReplySkeleton() {
  static const pugi::xml_document& skeleton = *[] {
    auto* d = new pugi::xml_document;
    LoadLines(*d, KOVEL_BaseReply());
    return d;
  }();
  return skeleton;
}

constexpr unsigned kEnvelopeParse = pugi::parse_default | pugi::parse_declaration;

// The template with this thread's header of one second written out as
// text without layout, cut where the message id and the request's id go:
// Head, the message id, Middle, the request's id, Tail. A reply parsed in
// place from it costs half of a copy of the template whose header is then
// filled node by node, and is the same tree.
struct TReplyEnvelope {
  std::time_t Second = -1;
  bool Usable = false;
  std::string Head, Middle, Tail;
};

// True when Text read back from the envelope's text is Text again: no
// markup character, no blank (a text of blanks would not be kept) and no
// control character (line ends would be read back as "\n").
bool PlainInEnvelope(std::string_view Text) {
  for (const char ch : Text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c == '&' || c == '<' || c == '>') return false;
  }
  return true;
}

// The envelope's text with the two ids, written into a buffer the parser
// will own (allocated by its allocation function); nullptr when there is
// no memory. Size is the text's length.
char* EnvelopeText(const TReplyEnvelope& e, std::string_view MsgID, std::string_view ReqMsgID,
                   std::size_t& Size) {
  const std::string_view pieces[] = {e.Head, MsgID, e.Middle, ReqMsgID, e.Tail};
  Size = 0;
  for (const std::string_view piece : pieces) Size += piece.size();
  auto* buffer = static_cast<char*>(pugi::get_memory_allocation_function()(Size));
  if (buffer == nullptr) return nullptr;
  char* at = buffer;
  for (const std::string_view piece : pieces) {
    if (piece.empty()) continue;
    std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  }
  return buffer;
}

// Parses the envelope with the two ids into doc, in place: its names and
// texts are not copied again. False when it does not parse.
bool ParseEnvelope(const TReplyEnvelope& e, std::string_view MsgID, std::string_view ReqMsgID,
                   pugi::xml_document& doc) {
  std::size_t size = 0;
  char* buffer = EnvelopeText(e, MsgID, ReqMsgID, size);
  if (buffer == nullptr) return false;
  if (!doc.load_buffer_inplace_own(buffer, size, kEnvelopeParse, pugi::encoding_utf8)) {
    doc.reset();
    return false;
  }
  return true;
}

// Cuts the template with Stamp's header into E; false when the text does
// not read back as the same tree (then replies go the general way).
bool CutEnvelope(TReplyEnvelope& e, const THeaderStamp& Stamp) {
  pugi::xml_document d;
  d.reset(ReplySkeleton());
  FillHeaderStamp(EnsurePath(d, "Header"), Stamp);
  std::ostringstream out;
  d.save(out, "", pugi::format_raw | pugi::format_no_empty_element_tags, pugi::encoding_utf8);
  const std::string text = out.str();
  // A '<' in a value is written as a reference: these are the elements.
  const std::size_t msg = text.find("<MsgID></MsgID>"), req = text.find("<ReqMsgID></ReqMsgID>");
  if (msg == std::string::npos || req == std::string::npos || req < msg) return false;
  const std::size_t msgAt = msg + std::strlen("<MsgID>"), reqAt = req + std::strlen("<ReqMsgID>");
  e.Head = text.substr(0, msgAt);
  e.Middle = text.substr(msgAt, reqAt - msgAt);
  e.Tail = text.substr(reqAt);
  // The proof: a reply made both ways is the same text.
  SetPathText(d, "Header/MsgID", "1");
  SetPathText(d, "Reply/ReqMsgID", "2");
  pugi::xml_document parsed;
  return ParseEnvelope(e, "1", "2", parsed) && SaveText(parsed) == SaveText(d);
}

// Loads doc from this thread's envelope; false when it cannot be had.
bool LoadEnvelope(std::string_view ReqMsgID, pugi::xml_document& doc, std::string_view MsgID,
                  const THeaderStamp& stamp) {
  thread_local TReplyEnvelope envelope;
  if (envelope.Second != stamp.Second) {
    envelope.Usable = CutEnvelope(envelope, stamp);
    envelope.Second = stamp.Second;
  }
  if (!envelope.Usable) return false;
  const bool inlineRequestID = PlainInEnvelope(ReqMsgID);
  if (!ParseEnvelope(envelope, MsgID, inlineRequestID ? ReqMsgID : std::string_view(), doc)) return false;
  if (!inlineRequestID) SetPathText(doc, "Reply/ReqMsgID", ReqMsgID);
  return true;
}

}  // namespace

void BuildReplyDoc(std::string_view ReqMsgID, pugi::xml_document& doc) {
  BuildReplyDoc(ReqMsgID, doc, XmtNewMessageIDStr(), ReplySecond());
}

std::time_t ReplySecond() { return HeaderStamp().Second; }

void BuildReplyDoc(std::string_view ReqMsgID, pugi::xml_document& doc, std::string_view MsgID,
                   std::time_t Second) {
  const THeaderStamp& stamp = HeaderStampOf(Second);
  if (LoadEnvelope(ReqMsgID, doc, MsgID, stamp)) return;
  doc.reset(ReplySkeleton());
  FillHeader(doc, MsgID, stamp);
  SetPathText(doc, "Reply/ReqMsgID", ReqMsgID);
}

namespace {

// The reply template with a header of one second written by the writer
// and cut where the message id, the request's id, the result's three
// texts, the Reply blocks and the Message blocks go (TReplyTexts).
struct TReplyLayout {
  std::time_t Second = -1;
  bool Usable = false;
  bool ShiftJis = false;  // the template names Shift_JIS: bytes in CP932
  std::string Pieces[8];
};

// What stands in the template where the layout is cut: five texts, then an
// element at the end of Reply and one at the end of Message, each line
// with its indent.
constexpr const char* kCutTexts[5] = {"kovel-cut-msgid-5e1d", "kovel-cut-reqmsgid-5e1d", "kovel-cut-result-5e1d",
                                      "kovel-cut-errortext-5e1d", "kovel-cut-errorcode-5e1d"};
constexpr const char* kCutReplyEnd = "KovelCutReplyEnd5e1d";
constexpr const char* kCutRootEnd = "KovelCutRootEnd5e1d";

// Cuts the writer's text of the template for Stamp into L; false when a
// cut is not found once and in order.
bool CutLayout(TReplyLayout& L, const THeaderStamp& Stamp) {
  pugi::xml_document d;
  d.reset(ReplySkeleton());
  FillHeader(d, kCutTexts[0], Stamp);
  SetPathText(d, "Reply/ReqMsgID", kCutTexts[1]);
  SetPathText(d, "Reply/Result", kCutTexts[2]);
  SetPathText(d, "Reply/ErrorText", kCutTexts[3]);
  SetPathText(d, "Reply/ErrorCode", kCutTexts[4]);
  pugi::xml_node reply = FindPath(d, "Reply");
  if (!reply) return false;
  reply.append_child(kCutReplyEnd);
  d.document_element().append_child(kCutRootEnd);
  const std::string text = SaveText(d);
  const std::string cuts[7] = {kCutTexts[0], kCutTexts[1], kCutTexts[2], kCutTexts[3], kCutTexts[4],
                               "\r\n    <" + std::string(kCutReplyEnd) + "></" + kCutReplyEnd + ">",
                               "\r\n  <" + std::string(kCutRootEnd) + "></" + kCutRootEnd + ">"};
  std::size_t from = 0;
  for (int i = 0; i < 7; ++i) {
    const std::size_t at = text.find(cuts[i], from);
    if (at == std::string::npos || text.find(cuts[i], at + 1) != std::string::npos) return false;
    L.Pieces[i] = text.substr(from, at - from);
    from = at + cuts[i].size();
  }
  L.Pieces[7] = text.substr(from);
  L.ShiftJis = platform::IsShiftJisName(DocumentEncoding(d));
  return true;
}

// Texts in the order of the layout's cuts.
bool WriteCut(std::string& Out, const TReplyLayout& L, const TReplyTexts& Texts, const TXmlDraft& Draft) {
  const std::string_view none;
  // Escaped as SetReplyResultDoc escapes it.
  const std::string errorText =
      Texts.Result && !Texts.Result[1].empty() ? XmtReplaceXMLText(Texts.Result[1], true) : std::string();
  const std::string_view texts[5] = {Texts.MsgID, Texts.ReqMsgID, Texts.Result ? Texts.Result[0] : none,
                                     errorText, Texts.Result ? Texts.Result[2] : none};
  return WriteCutText(Out, L.Pieces, texts, Draft);
}

// This thread's layout for Second; nullptr when the template cannot be cut
// or the text it gives is not the text of the reply made node by node.
const TReplyLayout* LayoutOf(std::time_t Second) {
  thread_local TReplyLayout layout;
  if (layout.Second != Second) {
    layout.Second = Second;
    layout.Usable = CutLayout(layout, HeaderStampOf(Second));
    if (layout.Usable) {
      // The proof: a reply with a text in each place and a block in each
      // place, written both ways, is the same text.
      pugi::xml_document made;
      TXmlDraft draft(made);
      const std::int32_t r = draft.Top(TXmlDraft::TPlace::Reply, "R");
      draft.Attr(draft.Add(r, "A", "1"), "b", "2");
      draft.Add(draft.Top(TXmlDraft::TPlace::Root, "D"), "C", "3");
      const std::string_view result[3] = {"Fail", "x & y", "ERR"};
      const TReplyTexts texts{"1", "2", Second, result};
      std::string cut;
      layout.Usable = WriteCut(cut, layout, texts, draft);
      MakeReply(made, texts);
      draft.Settle();
      layout.Usable = layout.Usable && cut == SaveText(made);
    }
  }
  return layout.Usable ? &layout : nullptr;
}

}  // namespace

void MakeReply(pugi::xml_document& Doc, const TReplyTexts& Texts) {
  BuildReplyDoc(Texts.ReqMsgID, Doc, Texts.MsgID, Texts.Second);
  if (Texts.Result != nullptr) SetReplyResultDoc(Doc, Texts.Result[0], Texts.Result[1], Texts.Result[2]);
}

bool IsReplyEnvelopeElement(std::string_view Name) {
  for (pugi::xml_node n = ReplySkeleton().document_element().child("Reply").first_child(); n; n = n.next_sibling()) {
    if (Name == n.name()) return true;
  }
  return false;
}

bool WriteReplyBytes(std::string& Out, const TReplyTexts& Texts, const TXmlDraft& Draft) {
  const TReplyLayout* layout = LayoutOf(Texts.Second);
  if (layout == nullptr || !WriteCut(Out, *layout, Texts, Draft)) return false;
  if (layout->ShiftJis && !platform::IsAscii(Out)) {
    // A character CP932 cannot hold is left to the tree's writer, which
    // writes it as a reference where one may stand (SaveBytes).
    std::string cp932;
    if (!platform::Utf8ToCp932Exact(Out, cp932)) return false;
    Out.swap(cp932);
  }
  return true;
}

void SetReplyResult(Lines& XML, std::string_view StatusStr, std::string_view ErrorText,
                    std::string_view ErrorCode) {
  EditLines(XML, [&](pugi::xml_document& doc) {
    SetReplyResultDoc(doc, StatusStr, ErrorText, ErrorCode);
  });
}

void SetReplyResultDoc(pugi::xml_document& doc, std::string_view StatusStr,
                       std::string_view ErrorText, std::string_view ErrorCode) {
  SetPathText(doc, "Reply/Result", StatusStr);
  SetPathText(doc, "Reply/ErrorText", XmtReplaceXMLText(ErrorText, true));
  SetPathText(doc, "Reply/ErrorCode", ErrorCode);
}

std::string GetReplyNode(std::string_view Node, const Lines& XML) {
  pugi::xml_document doc;
  LoadLines(doc, XML);
  return GetPathText(doc, ChildPath("Reply", Node));
}

void AddReplyNode(std::string_view Node, std::string_view Val, Lines& XML) {
  EditLines(XML, [&](pugi::xml_document& doc) {
    SetPathText(doc, ChildPath("Reply", Node), Val);
  });
}

void AddRequestNode(std::string_view Node, std::string_view Val, Lines& XML) {
  EditLines(XML, [&](pugi::xml_document& doc) {
    SetPathText(doc, ChildPath("Request", Node), Val);
  });
}

void AddRequestNode2(std::string_view Node, std::string_view Val, Lines& XML,
                     const Lines& AttrList) {
  EditLines(XML, [&](pugi::xml_document& doc) {
    std::string path = ChildPath("Request", Node);
    SetPathText(doc, path, Val);
    SetAttributes(FindPath(doc, path), AttrList);
  });
}

void SetRequestHeaderSender(std::string_view HostName, std::string_view MACAddr, Lines& XML) {
  EditLines(XML, [&](pugi::xml_document& doc) {
    SetPathText(doc, "Header/Sender/HostName", HostName);
    SetPathText(doc, "Header/Sender/MACAddr", MACAddr);
  });
}

void AddRepeater(Lines& XML) {
  EditLines(XML, [&](pugi::xml_document& doc) { AddRepeaterDoc(doc); });
}

void AddRepeaterDoc(pugi::xml_document& doc) {
  std::string host = XmtGetHostName();
  pugi::xml_node h = EnsurePath(doc, "Header/Repeater").append_child("HostName");
  if (!host.empty()) h.append_child(pugi::node_pcdata).set_value(host.c_str(), host.size());
}

void AppendXMLList(const Lines& ListDoc, Lines& XML) { InsertBeforeLast(ListDoc, XML, "</Message>"); }

void AppendXMLListReply(const Lines& ListDoc, Lines& XML) {
  InsertBeforeLast(ListDoc, XML, "</Reply>");
}

std::string XmtReplaceXMLText(std::string_view XMLText, bool Encode) {
  // One pass over the text. It gives what replacing the table's entries
  // one after another gives: no replacement makes or breaks the text of
  // another entry (the escapes all begin "@#" and end ";", and neither
  // side of the table holds "@", "#" or ";" on the other side).
  static constexpr std::pair<char, std::string_view> kTable[] = {
      {'&', "@#38;"}, {'<', "@#60;"}, {'>', "@#62;"}, {'[', "@#91;"},
      {']', "@#93;"}, {'%', "@#37;"}, {'*', "@#42;"}, {'\t', "@#09;"},
  };
  constexpr std::string_view kCrLf = "\r\n", kCrLfEscape = "@#13;@#10;";
  const std::string_view t = XMLText;
  std::string s;
  if (Encode) {
    std::size_t i = t.find_first_of("&<>[]%*\t\r");
    if (i == std::string_view::npos) return std::string(t);
    s.reserve(t.size() + 16);
    s.append(t.substr(0, i));
    for (; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '\r' && t.substr(i, 2) == kCrLf) {
        s += kCrLfEscape;
        ++i;
        continue;
      }
      bool escaped = false;
      for (const auto& [plain, escape] : kTable) {
        if (c == plain) {
          s += escape;
          escaped = true;
          break;
        }
      }
      if (!escaped) s += c;
    }
    return s;
  }
  std::size_t i = t.find("@#");
  if (i == std::string_view::npos) return std::string(t);
  s.reserve(t.size());
  s.append(t.substr(0, i));
  while (i < t.size()) {
    if (t[i] == '@' && t.substr(i, 2) == "@#") {
      if (t.substr(i, kCrLfEscape.size()) == kCrLfEscape) {
        s += kCrLf;
        i += kCrLfEscape.size();
        continue;
      }
      bool decoded = false;
      for (const auto& [plain, escape] : kTable) {
        if (t.substr(i, escape.size()) == escape) {
          s += plain;
          i += escape.size();
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    s += t[i++];
  }
  return s;
}

std::string XmtGetReqUID(const pugi::xml_document& doc) { return GetPathText(doc, "Request/UID"); }

void XMLTreeList(const pugi::xml_node& RootNode, Lines& AppendList) {
  TreeList(RootNode, AppendList, true, false);
}

void XMLTreeListEncode(const pugi::xml_node& RootNode, Lines& AppendList) {
  TreeList(RootNode, AppendList, true, true);
}

void XMLTreeListEncodeNoAttr(const pugi::xml_node& RootNode, Lines& AppendList) {
  TreeList(RootNode, AppendList, false, true);
}

std::string GetAttrList(const pugi::xml_node& RootNode) {
  std::string s;
  for (pugi::xml_attribute a = RootNode.first_attribute(); a; a = a.next_attribute()) {
    s += ' ';
    s += a.name();
    s += "=\"";
    s += EscapeMarkup(a.value(), true);
    s += '"';
  }
  return s;
}

std::string XmtDateTimeToStr(std::chrono::system_clock::time_point ToDate) {
  return XmtDateStr(ToDate) + " " + XmtTimeStr(ToDate);
}

std::string XmtDateStr(std::chrono::system_clock::time_point t) {
  return TCalendar::FromTime(std::chrono::system_clock::to_time_t(t)).Format("yyyy/mm/dd");
}

std::string XmtTimeStr(std::chrono::system_clock::time_point t) {
  return TCalendar::FromTime(std::chrono::system_clock::to_time_t(t)).Format("hh:nn:ss");
}

pugi::xml_node FindPath(const pugi::xml_document& doc, std::string_view path) {
  pugi::xml_node node = doc.document_element();
  size_t start = 0;
  while (node && start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) node = node.child(std::string(path.substr(start, end - start)).c_str());
    start = end + 1;
  }
  return node;
}

pugi::xml_node EnsurePath(pugi::xml_document& doc, std::string_view path) {
  pugi::xml_node node = doc.document_element();
  if (!node) throw EXMLDocError("XML document has no root element");
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      std::string name(path.substr(start, end - start));
      pugi::xml_node next = node.child(name.c_str());
      if (!next) {
        if (!IsXmlElementName(name)) throw EXMLDocError("invalid element name \"" + name + "\"");
        next = node.append_child(name.c_str());
      }
      node = next;
    }
    start = end + 1;
  }
  return node;
}

std::string GetPathText(const pugi::xml_document& doc, std::string_view path) {
  pugi::xml_node node = FindPath(doc, path);
  if (!node) return {};
  return node.text().get();
}

void SetPathText(pugi::xml_document& doc, std::string_view path, std::string_view text) {
  pugi::xml_node node = EnsurePath(doc, path);
  while (node.first_child()) node.remove_child(node.first_child());
  if (!text.empty()) node.append_child(pugi::node_pcdata).set_value(text.data(), text.size());
}

namespace {

// Reads digits at Text[i]: at least one, at most MaxDigits.
bool DateNumber(std::string_view Text, size_t& i, int MaxDigits, int& Value) {
  size_t start = i;
  Value = 0;
  while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9' && i - start < size_t(MaxDigits)) {
    Value = Value * 10 + (Text[i] - '0');
    ++i;
  }
  return i > start;
}

bool DateExpect(std::string_view Text, size_t& i, char c) {
  if (i < Text.size() && Text[i] == c) {
    ++i;
    return true;
  }
  return false;
}

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return days[m - 1];
}

}  // namespace

std::chrono::system_clock::time_point XmtStrToDateTime(std::string_view Text) {
  auto fail = [&]() -> std::chrono::system_clock::time_point {
    throw EConvertError("'" + std::string(Text) + "' is not a valid date and time");
  };
  size_t i = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!DateNumber(Text, i, 4, y) || !DateExpect(Text, i, '/') || !DateNumber(Text, i, 2, mo) ||
      !DateExpect(Text, i, '/') || !DateNumber(Text, i, 2, d)) {
    return fail();
  }
  if (i < Text.size()) {
    if (!DateExpect(Text, i, ' ') || !DateNumber(Text, i, 2, h) || !DateExpect(Text, i, ':') || !DateNumber(Text, i, 2, mi)) {
      return fail();
    }
    if (i < Text.size() && (!DateExpect(Text, i, ':') || !DateNumber(Text, i, 2, s))) return fail();
    if (i != Text.size()) return fail();
  }
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) {
    return fail();
  }
  return std::chrono::system_clock::from_time_t(TCalendar{y, mo, d, h, mi, s}.ToTime());
}


std::string XmlEscape(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace kovel
