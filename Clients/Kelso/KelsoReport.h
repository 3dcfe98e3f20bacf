// The machine report of the information viewer: five lines, taken once.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace kelso {

// "major.minor build N" from a kernel release ("6.1.0-28-amd64" gives
// "6.1 build 0"): its first three numbers, each 0 when missing.
QString OsVersionText(const QString& Release);

// This machine's kernel release (uname), "" when it cannot be read.
QString KernelRelease();

// The five report lines.
QStringList ReportLines(const QDateTime& Taken, const QString& OsVersion, const QString& HostName,
                        const QString& MacAddress);

// The report of this machine, now.
QStringList MachineReport();

}  // namespace kelso
