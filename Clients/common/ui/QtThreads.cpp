#include "Clients/common/ui/QtThreads.h"

#include <QAbstractNativeEventFilter>
#include <QAccessible>
#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "Clients/common/ui/MadeObjects.h"
#include "Clients/common/ui/XAtom.h"

namespace castra::ui {

namespace {

// What the program's main thread makes from the program's load on, until
// its start settles Qt's threads: the threads the QApplication made are
// among it.
std::unique_ptr<TMadeObjects> g_sinceLoad = std::make_unique<TMadeObjects>();

void* NoWork(void*) { return nullptr; }

// Whether the machine makes a thread now: one made and joined at once,
// with the default attributes a pool thread gets.
bool ThreadCanBeMade() {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, NoWork, nullptr) != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

// Asks again for Thread, a thread Qt started and the machine refused,
// until it runs or Clock has passed Within: Qt asks for it once only, and
// whatever was handed to it waits for ever.
bool RunsWithin(QThread& Thread, const QElapsedTimer& Clock, std::chrono::milliseconds Within) {
  while (!Thread.isRunning()) {
    if (Clock.elapsed() >= Within.count()) return false;
    QThread::msleep(50);
    Thread.start();
  }
  return true;
}

// Asks for Thread, a thread Qt started and the machine refused, again
// once a second from Owner's event loop until it runs.
void AskAgainLater(QThread& Thread, QObject& Owner) {
  auto* timer = new QTimer(&Owner);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, thread = QPointer<QThread>(&Thread)] {
    if (thread != nullptr && !thread->isRunning()) thread->start();
    if (thread == nullptr || thread->isRunning()) timer->deleteLater();
  });
  timer->start(1000);
}

// Takes the one message sent to Window of type Type, as the main thread
// reads it from the X connection's reader.
class TMessageBack : public QAbstractNativeEventFilter {
 public:
  TMessageBack(xcb_window_t Window, xcb_atom_t Type) : FWindow(Window), FType(Type) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~TMessageBack() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

  bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*) override {
    if (EventType != "xcb_generic_event_t" || Message == nullptr) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(Message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* message = static_cast<const xcb_client_message_event_t*>(Message);
    if (message->window != FWindow || message->type != FType) return false;
    Came = true;
    return true;
  }

  bool Came = false;

 private:
  xcb_window_t FWindow;
  xcb_atom_t FType;
};

}  // namespace

bool XReaderRuns(std::chrono::milliseconds Wait) {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return true;
  const xcb_atom_t type = XAtom(connection, "_CASTRA_START_PROBE");
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (type == 0 || screen == nullptr) return true;  // the connection is broken: Qt says so itself

  // A window never shown, and a message to it: with no event mask the X
  // server hands it to the window's own program, through the reader.
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  TMessageBack back(window, type);
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  xcb_flush(connection);

  // Only the X events are read meanwhile: input and sockets wait for the
  // program's own event loop.
  QElapsedTimer clock;
  clock.start();
  while (!back.Came && clock.elapsed() < Wait.count()) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers, 20);
    if (!back.Came) QThread::msleep(5);
  }
  xcb_destroy_window(connection, window);
  xcb_flush(connection);
  return back.Came;
}

bool KeepDBusThread(std::chrono::milliseconds RetryFor) {
  QThread* thread = nullptr;
  {
    // The first connection object makes Qt's D-Bus thread and starts it;
    // one looked up by a name opens no connection and waits for nothing.
    TMadeObjects made;
    QDBusConnection byName(QStringLiteral("castra-start"));
    thread = made.Thread("QDBusConnectionManager");
  }
  // Made before (whatever made it waited for it), or not to be caught: as
  // Qt left it.
  if (thread == nullptr) return true;
  QElapsedTimer clock;
  clock.start();
  return RunsWithin(*thread, clock, RetryFor);
}

TPoolThreads KeepPoolThreads(QThreadPool& Pool, std::chrono::milliseconds ArrivalWait) {
  // Each part holds its thread until every thread asked for has started,
  // so that the pool makes a thread for each, none taking a second part.
  struct TGate {
    std::mutex Lock;
    std::condition_variable Changed;
    int Arrived = 0;
    bool Open = false;
  };
  const auto gate = std::make_shared<TGate>();
  const auto hold = [gate] {
    std::unique_lock lock(gate->Lock);
    ++gate->Arrived;
    gate->Changed.notify_all();
    gate->Changed.wait(lock, [&] { return gate->Open; });
  };
  // The gate opens however this ends, an exception included: a thread
  // left holding its part would keep it from the pool for ever.
  struct TOpener {
    TGate& Gate;
    ~TOpener() {
      {
        std::lock_guard lock(Gate.Lock);
        Gate.Open = true;
      }
      Gate.Changed.notify_all();
    }
  } opener{*gate};

  Pool.setExpiryTimeout(-1);
  TPoolThreads kept;
  kept.Wanted = Pool.maxThreadCount();
  int asked = 0;
  // A thread the pool fails to make is never asked for again and counts
  // as busy for ever, its part never run: no thread is asked for while the
  // machine makes none, and one refused all the same is asked for again
  // while it may take to start.
  while (asked < kept.Wanted && ThreadCanBeMade()) {
    QThread* thread = nullptr;
    {
      TMadeObjects made;
      Pool.start(hold);
      thread = made.Thread(nullptr);
    }
    ++asked;
    QElapsedTimer clock;
    clock.start();
    if (thread != nullptr && !RunsWithin(*thread, clock, ArrivalWait)) {
      // Not made yet: the pool counts it as busy until it runs, and waits
      // for it when it ends, as the end of the program waits for Qt's
      // global pool.
      AskAgainLater(*thread, Pool);
      break;
    }
    const auto left = std::max<std::chrono::milliseconds>(
        ArrivalWait - std::chrono::milliseconds(clock.elapsed()), std::chrono::milliseconds(0));
    std::unique_lock lock(gate->Lock);
    if (!gate->Changed.wait_for(lock, left, [&] { return gate->Arrived == asked; })) break;
  }
  {
    std::lock_guard lock(gate->Lock);
    gate->Open = true;
    kept.Made = gate->Arrived;
  }
  gate->Changed.notify_all();
  // With the threads it has the pool queues the parts it cannot hand out
  // at once; it makes no other thread. The threads it asked for count, as
  // the pool counts them: one it failed to make stays busy until it is
  // made. With none made the pool is left to make its threads when parts
  // come, as Qt would.
  if (kept.Made > 0) Pool.setMaxThreadCount(asked);
  return kept;
}

std::string SettleQtThreads(const std::function<void(const std::string&)>& Warn) {
  static const std::string cannot = [&Warn]() -> std::string {
    const std::unique_ptr<TMadeObjects> sinceLoad = std::move(g_sinceLoad);
    // A thread the QApplication made and the machine refused, asked for
    // again (true when there is none such, or it runs now).
    const auto runs = [&sinceLoad](const char* ClassName) {
      QThread* thread = sinceLoad != nullptr ? sinceLoad->Thread(ClassName) : nullptr;
      if (thread == nullptr) return true;
      QElapsedTimer clock;
      clock.start();
      return RunsWithin(*thread, clock, std::chrono::seconds(2));
    };

    if (!runs("QXcbEventQueue") || !XReaderRuns(std::chrono::seconds(10))) {
      return "no thread could be made for the X connection's reader: no window of the program could paint or "
             "answer";
    }
    // An input method that talks D-Bus made Qt's D-Bus thread inside the
    // QApplication; otherwise it is made here.
    if (!runs("QDBusConnectionManager") || !KeepDBusThread(std::chrono::seconds(2))) {
      return "no thread could be made for Qt's D-Bus connection: the first window of the program would wait "
             "for it for ever";
    }
    // The accessibility bridge is made with its first question, and asks
    // the session bus (through that thread) for the assistive tools: now,
    // not at the first window.
    QAccessible::isActive();

    // Qt's painting gets its threads now, while the machine makes them,
    // and keeps them: a large repaint on a machine out of threads later
    // waits for no thread that cannot be made.
    TPoolThreads painting;
    try {
      painting = KeepPoolThreads(*QThreadPool::globalInstance(), std::chrono::seconds(2));
    } catch (const std::exception& e) {
      Warn(std::string("threads for Qt's painting: ") + e.what());
    }
    if (painting.Made == 0) {
      Warn("no thread could be made for Qt's painting: while the machine makes none, a large repaint freezes the "
           "window");
    } else if (painting.Made < painting.Wanted) {
      Warn("threads kept for Qt's painting: " + std::to_string(painting.Made) + " of " +
           std::to_string(painting.Wanted) + " (the machine made no more)");
    }
    return {};
  }();
  return cannot;
}

}  // namespace castra::ui
