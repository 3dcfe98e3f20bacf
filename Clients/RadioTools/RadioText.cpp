/*
 * Turns hex text into bytes, numbers and frame dumps, and supply voltage steps into millivolts and
 * back. Dumping, parsing and checking share one digit decoder, whose -1 for a foreign character
 * each caller treats in its own way. The command history is a fixed ring, where adding also moves
 * the browse position to the new entry.
 */
#include "Clients/RadioTools/RadioText.h"

#include <QStringList>

namespace radiotools {

namespace {

int HexValue(QChar C) {
  const char16_t c = C.unicode();
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A / B rounded to the nearest integer, halves to the even one (B > 0,
// A >= 0).
std::int64_t DivideRoundHalfEven(std::int64_t A, std::int64_t B) {
  std::int64_t q = A / B;
  // The doubled remainder is compared with B, so no fraction is needed: 32 steps give 38400 / 1024
  // = 37, remainder 512; doubled it equals B, and the odd 37 becomes 38.
  const std::int64_t twice = 2 * (A % B);
  if (twice > B || (twice == B && q % 2 != 0)) ++q;
  return q;
}

}  // namespace

QString DumpFrame(const QString& Hex) {
  const int n = std::min(static_cast<int>(Hex.size() / 2), 256);
  std::array<int, 256> bytes{};
  for (int k = 0; k < n; ++k) {
    const int hi = HexValue(Hex[2 * k]), lo = HexValue(Hex[2 * k + 1]);
    bytes[k] = hi < 0 || lo < 0 ? 0 : hi * 16 + lo;
  }
  QString out = QStringLiteral(" length = %1 bytes\n\n").arg(n);
  for (int first = 0; first < n; first += 8) {
    const int last = std::min(first + 8, n) - 1;
    QString data = QString::asprintf(" data[%2.2X]-[%2.2X]", first, last);
    // Fourteen blanks match the width of " data[00]-[07]", and three columns per byte put each
    // character under its second hex digit.
    QString chars(14, ' ');
    for (int k = first; k <= last; ++k) {
      data += QString::asprintf(" %2.2X", bytes[k]);
      chars += "  ";
      chars += bytes[k] >= 32 && bytes[k] <= 126 ? QChar(bytes[k]) : QChar(' ');
    }
    out += data + "\n" + chars + "\n";
  }
  return out;
}

void TTdcpHistory::Add(const QString& Command) {
  // Moves before storing, so the first command lands in slot 1 and the hundredth in slot 0; later
  // ones replace the oldest.
  FWrite = (FWrite + 1) % Size;
  FItems[FWrite] = Command;
  FBrowse = FWrite;
}

QString TTdcpHistory::Previous() {
  // Adding Size - 1 keeps the dividend from going negative: 0 steps back to 99.
  FBrowse = (FBrowse + Size - 1) % Size;
  return FItems[FBrowse];
}

QString TTdcpHistory::Next() {
  FBrowse = (FBrowse + 1) % Size;
  return FItems[FBrowse];
}

bool AtCommandChanges(const QString& Command, const QString& Parameter) {
  static const QStringList actions = {"AC", "WR", "FR", "NR", "RE", "DA", "SI", "CB"};
  return !Parameter.isEmpty() || actions.contains(Command.toUpper());
}

std::optional<std::uint64_t> ParseHex(const QString& Text, int MaxDigits) {
  // Sixteen digits fill 64 bits exactly, so the accumulation below can't overflow.
  if (Text.isEmpty() || Text.size() > MaxDigits || MaxDigits > 16) return std::nullopt;
  std::uint64_t v = 0;
  for (QChar c : Text) {
    const int d = HexValue(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  return v;
}

bool IsHexText(const QString& Text, int MaxDigits, bool EmptyInvalid) {
  if (Text.isEmpty()) return !EmptyInvalid;
  if (Text.size() > MaxDigits) return false;
  for (QChar c : Text) {
    if (HexValue(c) < 0) return false;
  }
  return true;
}

QString HexDigits(std::uint64_t Value, int Digits) {
  return QStringLiteral("%1").arg(Value, Digits, 16, QChar('0')).toUpper();
}

std::int64_t MillivoltsFromSteps(std::int64_t Steps) { return DivideRoundHalfEven(Steps * 1200, 1024); }

std::int64_t StepsFromMillivolts(std::int64_t Millivolts) { return DivideRoundHalfEven(Millivolts * 1024, 1200); }

}  // namespace radiotools
