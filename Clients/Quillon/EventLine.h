// The log console's line for one event datagram, and its file names.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace quillon {

// The shown line of one datagram (CP932 text up to its end or first zero
// byte): "yyyy/mm/dd hh:nn:ss host______ module______________ L text",
// the host padded or cut to 10 columns, the module to 20, the level to one
// (a full-width character takes two columns, as in CP932); the message number and the action are not shown.
// Control characters show as "\xNN" (so no raw one reaches a saved file),
// line breaks as blanks.
// The sender's dots between hour, minute and second become colons. A field
// without a following colon is empty and the rest stays the text. A
// datagram shorter than 17 characters has no time stamp and is shown as it
// came.
QString FormatEventLine(const QByteArray& Datagram);

// The console's own note, shown and kept like an event line: this moment,
// this host, module "LogConsole", level 7 and Text.
QString ConsoleNote(const QString& Text);

// "msg<yyyymmddhhnnss>.log" of a moment.
QString PeriodicLogFileName(const QDateTime& When);

}  // namespace quillon
