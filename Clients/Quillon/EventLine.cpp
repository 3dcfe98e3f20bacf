#include "Clients/Quillon/EventLine.h"

#include <QSysInfo>

#include "platform/text/Cp932.h"

namespace quillon {

namespace {

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Columns a character takes as it shows in the fixed-pitch font: a control
// character shows as "\xNN" (it has no picture of its own, and raw it would
// reach the saved files), a line break as a blank (a line of the memo holds
// none); ASCII and half-width katakana take one column, the rest two (their
// size in CP932).
int ColumnsOf(char32_t c) {
  if (c == U'\r' || c == U'\n') return 1;
  if (IsControl(c)) return 4;
  return c < 0x80 || (c >= 0xFF61 && c <= 0xFF9F) ? 1 : 2;
}

void AppendShown(QString& Out, char32_t c) {
  if (c == U'\r' || c == U'\n') {
    Out += QLatin1Char(' ');
  } else if (IsControl(c)) {
    static const char hex[] = "0123456789ABCDEF";
    Out += QLatin1String("\\x");
    Out += QLatin1Char(hex[(c >> 4) & 0xF]);
    Out += QLatin1Char(hex[c & 0xF]);
  } else if (c > 0xFFFF) {
    Out += QChar(QChar::highSurrogate(c));
    Out += QChar(QChar::lowSurrogate(c));
  } else {
    Out += QChar(static_cast<char16_t>(c));
  }
}

// Appends the text as it shows, padded with blanks or cut to Width columns
// (Width < 0: neither), never through a character, so that the fields line
// up under full-width text too.
void AppendFixed(QString& Out, QStringView Text, int Width) {
  int used = 0;
  for (qsizetype i = 0; i < Text.size(); ++i) {
    char32_t c = Text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < Text.size() && Text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(Text[i], Text[i + 1]);
      ++i;
    }
    const int columns = ColumnsOf(c);
    if (Width >= 0 && used + columns > Width) break;
    AppendShown(Out, c);
    used += columns;
  }
  for (; used < Width; ++used) Out += QLatin1Char(' ');
}

// The text up to the next colon, taken off Rest; empty when no colon
// follows (Rest then stays whole).
QStringView NextField(QStringView& Rest) {
  const qsizetype colon = Rest.indexOf(QLatin1Char(':'));
  if (colon < 0) return {};
  QStringView field = Rest.left(colon);
  Rest = Rest.mid(colon + 1);
  return field;
}

// The shown line of an event line's text, its fields as the datagram has
// them.
QString FormatEventText(QString text) {
  QString out;
  out.reserve(text.size() + 40);
  if (text.size() < 17) {
    AppendFixed(out, text, -1);
    return out;
  }
  text[13] = QLatin1Char(':');
  text[16] = QLatin1Char(':');
  AppendFixed(out, QStringView(text).left(19), -1);
  QStringView rest = QStringView(text).mid(20);
  NextField(rest);  // message number
  const QStringView host = NextField(rest);
  const QStringView module = NextField(rest);
  const QStringView level = NextField(rest);
  NextField(rest);  // action
  out += QLatin1Char(' ');
  AppendFixed(out, host, 10);
  out += QLatin1Char(' ');
  AppendFixed(out, module, 20);
  out += QLatin1Char(' ');
  AppendFixed(out, level, 1);
  out += QLatin1Char(' ');
  AppendFixed(out, rest, -1);
  return out;
}

}  // namespace

QString FormatEventLine(const QByteArray& Datagram) {
  QByteArray bytes = Datagram;
  int zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  std::string utf8 = platform::Cp932ToUtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  return FormatEventText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

QString ConsoleNote(const QString& Text) {
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh.mm.ss"));
  // Shown as a datagram of its own would be, without the round trip
  // through CP932 (a folder's name may hold what CP932 cannot).
  return FormatEventText(stamp + QStringLiteral(":0:") + QSysInfo::machineHostName() +
                         QStringLiteral(":LogConsole:7:0:") + Text);
}

QString PeriodicLogFileName(const QDateTime& When) {
  return QStringLiteral("msg") + When.toString(QStringLiteral("yyyyMMddhhmmss")) + QStringLiteral(".log");
}

}  // namespace quillon
