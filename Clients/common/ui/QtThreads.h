// The threads Qt makes for itself and then waits for. A thread the machine
// refuses Qt is never asked for again, and whatever waits for it waits for
// ever: SettleQtThreads, at the start of every program with a window, has
// each of them made at once, while the machine makes threads, and a
// program that cannot have one says so and ends, or runs on without the
// part that needs it.
//
//   - The X connection's reader, made with the QApplication: every event
//     of the X server reaches the program through it. Without it no
//     window paints or answers (XReaderRuns).
//   - Qt's D-Bus thread, made the first time anything asks for a bus: an
//     input method that talks D-Bus (QT_IM_MODULE=ibus) asks inside the
//     QApplication, the accessibility bridge at the first window shown or
//     text set on a widget, the platform theme for a menu bar or a tray
//     icon. Every bus request is handed to that thread and waited for
//     (KeepDBusThread).
//   - The threads of Qt's global pool: a large fill, a smooth scaling or
//     an image conversion is cut into parts done on them and waited for
//     (KeepPoolThreads).
//
// The threads the QApplication made before the start could look are
// caught from the program's load on (MadeObjects.h) and asked for again
// when the machine refused them.
//
// Threads Qt makes later and never waits for (a file dialog's folder
// reader) are left to Qt: without one the dialog lists nothing.
#pragma once

#include <chrono>
#include <functional>
#include <string>

class QThreadPool;

namespace castra::ui {

// Whether the X connection's reader runs: a message the program sends to
// a window of its own comes back through it within Wait. True off X (no
// reader is needed there).
bool XReaderRuns(std::chrono::milliseconds Wait);

// Makes Qt's D-Bus thread now (no bus is connected to). A refused thread
// is asked for again until RetryFor has passed; false when it still does
// not run: every bus request would then wait for ever, and the
// accessibility bridge makes one at the first window shown.
bool KeepDBusThread(std::chrono::milliseconds RetryFor);

// Qt's raster painting (a large fill), its smooth image scaling and its
// image conversions cut the work into parts, hand every part to Qt's
// global thread pool and wait until all parts are done; a part handed to a
// thread the machine could not make never runs, and the window waits for
// it for ever. KeepPoolThreads makes the pool's threads at once, one by
// one while the machine makes them, keeps them for the life of the pool
// and bounds the pool to the threads it asked for, so that no later part
// needs a new thread. Made: the threads made; Wanted: the pool's bound
// before. ArrivalWait: how long a thread asked for may take to start
// before it counts as not made. Whatever ends it, every thread made is let
// go to the pool's work.
struct TPoolThreads {
  int Made = 0;
  int Wanted = 0;
};
TPoolThreads KeepPoolThreads(QThreadPool& Pool, std::chrono::milliseconds ArrivalWait);

// Settles the threads above once for the program, before its first
// window, on its main thread: the X connection's reader and Qt's D-Bus
// thread, when the QApplication made them and the machine refused them,
// are asked for again for up to 2 s each; the reader is then looked at
// (up to 10 s), Qt's D-Bus thread made (KeepDBusThread) and the
// accessibility bridge that asks for it made too; the threads of Qt's
// painting are made and kept. Returns what could not be made, a line for
// the log ("" when the program can go on: without a window that answers
// or with a window that would wait for ever, it cannot). Warn gets what
// the program runs on without (threads of the painting). Later calls
// return the first answer.
std::string SettleQtThreads(const std::function<void(const std::string&)>& Warn);

}  // namespace castra::ui
