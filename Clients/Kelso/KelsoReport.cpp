/*
 * Builds the machine report as plain text lines, without touching a window. The kernel release is
 * read and reduced to three numbers, then laid out with the time, host name and MAC address.
 */
#include "Clients/Kelso/KelsoReport.h"

#include <sys/utsname.h>

#include "Clients/common/ui/ProgramStart.h"
#include "kovel/Identifiers.h"

namespace kelso {

QString OsVersionText(const QString& Release) {
  // Numbers separated by dots, up to the first other character.
  int numbers[3] = {0, 0, 0};
  int i = 0;
  for (int n = 0; n < 3; ++n) {
    // From the second number on a dot must come first: "6.1-rc2" stops at the dash and gives "6.1
    // build 0".
    if (n > 0) {
      if (i >= Release.size() || Release[i] != QLatin1Char('.')) break;
      ++i;
    }
    const int start = i;
    qint64 value = 0;
    // isDigit also accepts digits of other scripts, for which subtracting '0' would give a wrong
    // value.
    while (i < Release.size() && Release[i].isDigit() && Release[i].unicode() < 128) {
      if (value < 1000000000) value = value * 10 + (Release[i].unicode() - '0');
      ++i;
    }
    // No digit here, as after the dot in "6.", so this number and those after it stay 0.
    if (i == start) break;
    numbers[n] = static_cast<int>(value);
  }
  return QStringLiteral("%1.%2 build %3").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]);
}

QString KernelRelease() {
  struct utsname u {};
  // The empty text returned here becomes "0.0 build 0" in the report.
  if (::uname(&u) != 0) return QString();
  return QString::fromLocal8Bit(u.release);
}

QStringList ReportLines(const QDateTime& Taken, const QString& OsVersion, const QString& HostName,
                        const QString& MacAddress) {
  return {QStringLiteral("--------- CPU INFO ---------  ") + castra::ui::DateTimeText(Taken),
          QStringLiteral("OS VER   :") + OsVersion,
          QStringLiteral("HOST NAME:") + HostName,
          QStringLiteral("MAC ADDR :") + MacAddress,
          QString(49, QLatin1Char('-'))};
}

QStringList MachineReport() {
  return ReportLines(QDateTime::currentDateTime(), OsVersionText(KernelRelease()),
                     QString::fromStdString(kovel::XmtGetHostName()),
                     QString::fromStdString(kovel::XmtGetMacAddress()));
}

}  // namespace kelso
