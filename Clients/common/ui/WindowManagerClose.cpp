/*
 * Picks WM_DELETE_WINDOW messages out of the native X events and offers the top-level widget of
 * each to the caller's function, whose answer becomes the filter's result. The constructor
 * installs the filter only on the xcb platform, and the destructor removes it. Both atoms sit in
 * one static shared by every instance.
 */
#include "Clients/common/ui/WindowManagerClose.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#include <utility>

#include "Clients/common/ui/XAtom.h"

namespace castra::ui {

namespace {

// The two atoms of a close message, looked up once on the program's
// connection (0 where the program has no X connection).
struct TCloseAtoms {
  xcb_atom_t Protocols = 0;
  xcb_atom_t Delete = 0;
};

const TCloseAtoms& CloseAtoms() {
  static const TCloseAtoms atoms = [] {
    TCloseAtoms a;
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) return a;
    a.Protocols = XAtom(connection, "WM_PROTOCOLS");
    a.Delete = XAtom(connection, "WM_DELETE_WINDOW");
    return a;
  }();
  return atoms;
}

}  // namespace

TWindowManagerClose::TWindowManagerClose(std::function<bool(QWidget*)> Take) : FTake(std::move(Take)) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  // Fills the static here, so that the filter need not wait on the X server in the middle of an
  // event.
  CloseAtoms();
  QCoreApplication::instance()->installNativeEventFilter(this);
}

TWindowManagerClose::~TWindowManagerClose() {
  // The application object may already be gone.
  if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TWindowManagerClose::nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*) {
  if (EventType != "xcb_generic_event_t" || Message == nullptr) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(Message);
  // The top bit marks an event made with SendEvent, as a window manager's close is: 0xA1 masked
  // gives 0x21, XCB_CLIENT_MESSAGE.
  if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
  const auto* message = static_cast<const xcb_client_message_event_t*>(Message);
  const TCloseAtoms& atoms = CloseAtoms();
  if (atoms.Protocols == 0 || message->format != 32 || message->type != atoms.Protocols ||
      message->data.data32[0] != atoms.Delete) {
    return false;
  }
  QWidget* widget = QWidget::find(static_cast<WId>(message->window));
  if (widget == nullptr || !widget->isWindow()) return false;
  return FTake(widget);
}

}  // namespace castra::ui
