// Qt's message handler for the programs that run windows offscreen: the
// offscreen platform says so each time a window asks for what it cannot
// do (raise, activate); nothing a test or a benchmark needs to see.
#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace castra_test {

inline void QuietQtHandler(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
  if (Text.startsWith(QLatin1String("This plugin does not support"))) return;
  fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(Type, Context, Text)));
}

}  // namespace castra_test
