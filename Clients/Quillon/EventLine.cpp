#include "Clients/Quillon/EventLine.h"

#include "platform/text/Cp932.h"

namespace quillon {

namespace {

// Columns a character takes in the fixed-pitch font: one for ASCII and
// half-width katakana, two for the rest (its size in CP932).
int Columns(QChar c) { return c.unicode() < 0x80 || (c.unicode() >= 0xFF61 && c.unicode() <= 0xFF9F) ? 1 : 2; }

// Text padded with blanks or cut to Width columns, never through a
// character, so that the fields line up under full-width text too.
QString Fixed(const QString& Text, int Width) {
  QString out;
  int used = 0;
  for (QChar c : Text) {
    if (used + Columns(c) > Width) break;
    out += c;
    used += Columns(c);
  }
  return out + QString(Width - used, QLatin1Char(' '));
}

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
  // A line of the memo holds no line break.
  for (QChar& c : text)
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) c = QLatin1Char(' ');
  if (text.size() < 17) return text;
  text[13] = QLatin1Char(':');
  text[16] = QLatin1Char(':');
  QString stamp = text.left(19);
  QString rest = text.mid(20);
  NextField(rest);  // message number
  QString host = NextField(rest);
  QString module = NextField(rest);
  QString level = NextField(rest);
  NextField(rest);  // action
  return stamp + QLatin1Char(' ') + Fixed(host, 10) + QLatin1Char(' ') + Fixed(module, 20) + QLatin1Char(' ') +
         Fixed(level, 1) + QLatin1Char(' ') + rest;
}

QString PeriodicLogFileName(const QDateTime& When) {
  return QStringLiteral("msg") + When.toString(QStringLiteral("yyyyMMddhhmmss")) + QStringLiteral(".log");
}

}  // namespace quillon
