/*
 * Turns the raw lines of a mail into header values, a time stamp, a priority and a UTF-8 body.
 * Header look-ups scan the lines themselves through MailRawHeader, while GMime decodes the date
 * and splits a mail into its parts. ReadMailContent goes one of two ways: a multipart mail is
 * walked part by part into one shared TMailContent, and another mail is read from its own lines
 * after the first blank one. Text from both ways passes through ToUtf8Lines.
 */
#include "Castra/mail/MailReceived.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Castra/mail/MailHeaderText.h"
#include "Castra/mail/MailJConvert.h"
#include "kovel/KovelTools.h"
#include "platform/text/Cp932.h"
#include "platform/text/Utf8.h"

namespace castra::mail {

namespace {

// GMime must be initialised before its other calls; call_once makes that happen a single time even
// when threads arrive together.
void InitGMimeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Drops one reference, so a TRef may hold only an object whose reference its holder owns. Parts,
// contents and header lists obtained from another GMime object are borrowed and stay raw pointers.
struct TUnref {
  void operator()(void* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using TRef = std::unique_ptr<T, TUnref>;

// Changes ASCII letters only, whatever the locale.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string Trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  const std::size_t b = s.find_first_not_of(blanks);
  // Text of nothing but blanks ends here, so the search from the end below is sure to find a
  // character.
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(blanks) - b + 1));
}

// A header value with its folding line breaks taken out.
std::string Unfolded(std::string_view Raw) {
  std::string out;
  for (char c : Raw) {
    // Only the breaks go; the blank that starts a continuation line stays and keeps the two pieces
    // apart.
    if (c != '\r' && c != '\n') out += c;
  }
  return Trim(out);
}

bool NameIs(std::string_view Line, std::string_view Name) {
  // The colon must follow the name directly, so "Date" does not match "Date-Received:". The size
  // test comes first and keeps the index inside the line.
  if (Line.size() <= Name.size() || Line[Name.size()] != ':') return false;
  return Lower(std::string(Line.substr(0, Name.size()))) == Lower(std::string(Name));
}

// Text split into lines at LF (a CR before it dropped); a last line break
// makes no empty line.
kovel::Lines SplitLines(std::string_view Text) {
  kovel::Lines out;
  std::size_t from = 0;
  while (from < Text.size()) {
    std::size_t lf = Text.find('\n', from);
    std::size_t end = lf == std::string_view::npos ? Text.size() : lf;
    // For an empty first line end is 0, and testing end > from first keeps end - 1 from wrapping
    // round. "a\r\n\nb" gives "a", "" and "b".
    std::size_t stop = end > from && Text[end - 1] == '\r' ? end - 1 : end;
    out.emplace_back(Text.substr(from, stop - from));
    if (lf == std::string_view::npos) break;
    from = lf + 1;
  }
  return out;
}

std::string Joined(const kovel::Lines& Lines) {
  std::string out;
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    // Breaks stand between lines only, which lets ToUtf8Lines split the converted text back into
    // as many lines.
    if (i > 0) out += "\r\n";
    out += Lines[i];
  }
  return out;
}

// The text of a part or body as UTF-8: as it is when its charset says
// UTF-8 (every character kept, those CP932 lacks too), else through
// Shift_JIS from whatever Japanese code it is in. The code is told from
// the whole text, which decides better than a line.
kovel::Lines ToUtf8Lines(const kovel::Lines& Lines, const std::string& Charset) {
  // Without this an empty body would come back as one empty line, because the last piece below is
  // added unconditionally.
  if (Lines.empty()) return {};
  const std::string text = Joined(Lines);
  const std::string converted = Upper(Charset) == "UTF-8" ? platform::WellFormedUtf8(text)
                                                          : platform::Cp932ToUtf8(ConvertJCode(text, kJCodeSjis));
  kovel::Lines out;
  std::size_t from = 0;
  for (std::size_t at = converted.find("\r\n"); at != std::string::npos;
       at = converted.find("\r\n", from)) {
    out.push_back(converted.substr(from, at - from));
    from = at + 2;
  }
  out.push_back(converted.substr(from));
  return out;
}

// The raw Content-Type value of a MIME object ("" when it has none).
std::string ObjectContentType(GMimeObject* Object) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(Object);
  GMimeHeader* h =
      headers != nullptr ? g_mime_header_list_get_header(headers, "Content-Type") : nullptr;
  // Each step may yield null, and a null anywhere gives the empty value.
  const char* raw = h != nullptr ? g_mime_header_get_raw_value(h) : nullptr;
  return raw != nullptr ? Unfolded(raw) : "";
}

// A leaf part's content, decoded from its transfer encoding.
std::string DecodedContent(GMimePart* Part) {
  GMimeDataWrapper* content = g_mime_part_get_content(Part);
  if (content == nullptr) return "";
  TRef<GMimeStream> mem(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, mem.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  // The bytes belong to the memory stream, so they are copied into a string before mem releases
  // it.
  return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len)
                          : std::string();
}

// State shared by the whole recursion: the flag comes from the mail's outermost header, and Out,
// owned by the caller, collects lines and counts.
struct TWalk {
  bool QuotedPrintable;
  TMailContent* Out;
};

// Goes depth first, so text from nested multiparts lands in Body in the order the parts stand in
// the mail.
void WalkParts(GMimeObject* Object, TWalk& W) {
  if (GMIME_IS_MULTIPART(Object)) {
    GMimeMultipart* multi = GMIME_MULTIPART(Object);
    const int n = g_mime_multipart_get_count(multi);
    for (int i = 0; i < n; ++i) WalkParts(g_mime_multipart_get_part(multi, i), W);
    return;
  }
  if (!GMIME_IS_PART(Object)) {  // an attached mail and the like
    ++W.Out->MissedParts;
    return;
  }
  GMimePart* part = GMIME_PART(Object);
  GMimeContentType* type = g_mime_object_get_content_type(Object);
  const bool text = type != nullptr && g_mime_content_type_is_type(type, "text", "*");
  // A text part with a file name counts as an attachment even when its disposition does not say
  // so.
  if (!text || g_mime_part_is_attachment(part) || g_mime_part_get_filename(part) != nullptr) {
    ++W.Out->MissedParts;
    return;
  }
  kovel::Lines lines = SplitLines(DecodedContent(part));
  // DecodedContent has already undone the part's own transfer encoding; this pass depends on the
  // mail's outer header alone.
  if (W.QuotedPrintable) DecodeQuotedPrintable(lines);
  const std::string charset = GetContentTypeTagValueByName(ObjectContentType(Object), "charset");
  for (std::string& l : ToUtf8Lines(lines, charset)) W.Out->Body.push_back(std::move(l));
}

// The body of a mail without parts, as its lines were transferred.
kovel::Lines BodyLines(const kovel::Lines& Raw) {
  // The first entirely empty line ends the header; a line of spaces does not count, and without an
  // empty line there is no body.
  auto blank = std::find(Raw.begin(), Raw.end(), std::string());
  if (blank == Raw.end()) return {};
  return kovel::Lines(blank + 1, Raw.end());
}

}  // namespace

std::string MailRawHeader(const kovel::Lines& Lines, std::string_view Name) {
  // Stops at the first empty line, so body text that looks like a header is not found. Where a
  // header occurs twice, the first one counts.
  for (std::size_t i = 0; i < Lines.size() && !Lines[i].empty(); ++i) {
    if (!NameIs(Lines[i], Name)) continue;
    std::string value = Lines[i].substr(Name.size() + 1);
    for (std::size_t k = i + 1; k < Lines.size(); ++k) {
      const std::string& next = Lines[k];
      // A line that starts with a space or tab continues the value and keeps that blank: "a"
      // followed by " b" reads "a b".
      if (next.empty() || (next[0] != ' ' && next[0] != '\t')) break;
      value += next;
    }
    return Trim(value);
  }
  return "";
}

std::string MailTimeStamp(const kovel::Lines& Lines) {
  const std::string raw = MailRawHeader(Lines, "Date");
  if (raw.empty()) return "";
  InitGMimeOnce();
  GDateTime* date = g_mime_utils_header_decode_date(raw.c_str());
  if (date == nullptr) return "";
  const gint64 unix = g_date_time_to_unix(date);
  g_date_time_unref(date);
  // A clock time point holds about 292 years either side of 1970; a date
  // beyond that (a header may name any year up to 9999) has no stamp.
  constexpr std::int64_t kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count();
  // Tested before the conversion, since turning such seconds into clock ticks would overflow. With
  // a nanosecond clock the limit is 9223372036 seconds.
  if (unix > kLimit || unix < -kLimit) return "";
  return kovel::XmtDateTimeToStr(std::chrono::system_clock::time_point(std::chrono::seconds(unix)));
}

int MailPriority(const kovel::Lines& Lines) {
  std::string value = MailRawHeader(Lines, "Priority");
  if (value.empty()) value = MailRawHeader(Lines, "X-Priority");
  if (value.empty()) return 3;
  // Only the first character is read, so "1 (Highest)" gives 1.
  if (value[0] >= '1' && value[0] <= '5') return value[0] - '0';
  const std::string v = Lower(value);
  // The order of these searches matters: "non-urgent" contains "urgent", "highest" contains "high"
  // and "lowest" contains "low", so the longer words are looked for first.
  if (v.find("non-urgent") != std::string::npos || v.find("lowest") != std::string::npos) return 5;
  if (v.find("urgent") != std::string::npos || v.find("highest") != std::string::npos) return 1;
  if (v.find("high") != std::string::npos) return 2;
  if (v.find("low") != std::string::npos) return 4;
  return 3;
}

TMailContent ReadMailContent(const kovel::Lines& RawLines) {
  InitGMimeOnce();
  TMailContent out;
  std::string text = Joined(RawLines);
  // Joined puts no break after the last line, so it is added here.
  text += "\r\n";
  TRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  TRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  TRef<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  const bool qp = Lower(MailRawHeader(RawLines, "Content-Transfer-Encoding")) == "quoted-printable";
  // Borrowed from message, which must outlive the walk. When the parser gives no message, top is
  // null and the mail is read from its lines below.
  GMimeObject* top = message ? g_mime_message_get_mime_part(message.get()) : nullptr;
  out.TimeStamp = MailTimeStamp(RawLines);
  if (top != nullptr && GMIME_IS_MULTIPART(top)) {
    TWalk walk{qp, &out};
    WalkParts(top, walk);
    return out;
  }
  const std::string contentType = MailRawHeader(RawLines, "Content-Type");
  const std::string type = Lower(contentType.substr(0, contentType.find(';')));
  // A mail without a Content-Type counts as text.
  if (!type.empty() && Trim(type).compare(0, 5, "text/") != 0) {
    out.MissedParts = 1;  // a mail that is a single attachment
    return out;
  }
  kovel::Lines body = BodyLines(RawLines);
  if (qp) {
    DecodeQuotedPrintable(body);
  } else if (Lower(MailRawHeader(RawLines, "Content-Transfer-Encoding")) == "base64") {
    // Joined without breaks, so that a base64 group of four characters split over two lines stays
    // whole.
    std::string joined;
    for (const std::string& l : body) joined += l;
    body = SplitLines(DecodeBase64(joined));
  }
  out.Body = ToUtf8Lines(body, GetContentTypeTagValueByName(contentType, "charset"));
  return out;
}

}  // namespace castra::mail
