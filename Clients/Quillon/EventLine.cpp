#include "Clients/Quillon/EventLine.h"

#include "platform/text/Cp932.h"

namespace quillon {

namespace {

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// How one character shows: a control character as "\xNN" (it has no
// picture of its own, and raw it would reach the saved files), a line
// break as a blank (a line of the memo holds none), anything else as it is.
QString Shown(char32_t c) {
  if (c == U'\r' || c == U'\n') return QStringLiteral(" ");
  if (IsControl(c))
    return QStringLiteral("\\x") + QStringLiteral("%1").arg(static_cast<unsigned>(c), 2, 16, QLatin1Char('0')).toUpper();
  return QString::fromUcs4(&c, 1);
}

// Columns a shown character takes in the fixed-pitch font: one for ASCII
// and half-width katakana, two for the rest (its size in CP932).
int Columns(char32_t c) { return c < 0x80 || (c >= 0xFF61 && c <= 0xFF9F) ? 1 : 2; }

// The text as it shows, padded with blanks or cut to Width columns
// (Width < 0: neither), never through a character, so that the fields line
// up under full-width text too.
QString Fixed(const QString& Text, int Width) {
  QString out;
  int used = 0;
  for (char32_t c : Text.toUcs4()) {
    const QString piece = Shown(c);
    const int columns = IsControl(c) ? static_cast<int>(piece.size()) : Columns(c);
    if (Width >= 0 && used + columns > Width) break;
    out += piece;
    used += columns;
  }
  return Width < 0 ? out : out + QString(Width - used, QLatin1Char(' '));
}

QString Readable(const QString& Text) { return Fixed(Text, -1); }

// The text up to the next colon, taken off Rest; empty when no colon
// follows (Rest then stays whole).
QString NextField(QString& Rest) {
  int colon = Rest.indexOf(QLatin1Char(':'));
  if (colon < 0) return QString();
  QString field = Rest.left(colon);
  Rest = Rest.mid(colon + 1);
  return field;
}

}  // namespace

QString FormatEventLine(const QByteArray& Datagram) {
  QByteArray bytes = Datagram;
  int zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  std::string utf8 = platform::Cp932ToUtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  if (text.size() < 17) return Readable(text);
  text[13] = QLatin1Char(':');
  text[16] = QLatin1Char(':');
  QString stamp = Readable(text.left(19));
  QString rest = text.mid(20);
  NextField(rest);  // message number
  QString host = NextField(rest);
  QString module = NextField(rest);
  QString level = NextField(rest);
  NextField(rest);  // action
  return stamp + QLatin1Char(' ') + Fixed(host, 10) + QLatin1Char(' ') + Fixed(module, 20) + QLatin1Char(' ') +
         Fixed(level, 1) + QLatin1Char(' ') + Readable(rest);
}

QString PeriodicLogFileName(const QDateTime& When) {
  return QStringLiteral("msg") + When.toString(QStringLiteral("yyyyMMddhhmmss")) + QStringLiteral(".log");
}

}  // namespace quillon
