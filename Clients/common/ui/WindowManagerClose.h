// The window manager's close of a window (its title bar's close button,
// its close key or menu), seen where Qt would drop it.
//
// On X the window manager asks a window to close with a WM_DELETE_WINDOW
// message. Qt turns it into a close event only for a window that no modal
// window blocks: while a busy box stands over a window, the close never
// reaches the window nor any event filter. This filter looks at the X
// events before Qt does and hands each such close to a function of the
// caller's, which says whether it took it (then Qt sees nothing of it).
// On other platforms (offscreen) it sees nothing.
#pragma once

#include <QAbstractNativeEventFilter>

#include <functional>

class QWidget;

namespace castra::ui {

class TWindowManagerClose : public QAbstractNativeEventFilter {
 public:
  // Take: given the top-level window the close is for; true when it took
  // the close.
  explicit TWindowManagerClose(std::function<bool(QWidget*)> Take);
  ~TWindowManagerClose() override;
  TWindowManagerClose(const TWindowManagerClose&) = delete;
  TWindowManagerClose& operator=(const TWindowManagerClose&) = delete;

  bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr* Result) override;

 private:
  std::function<bool(QWidget*)> FTake;
};

}  // namespace castra::ui
