// What a window says after a stop, and the sentences of the notices that
// tell a write which may have reached the server without its reply being
// read: after the user stopped the wait, or when no reply came at all (a
// broken connection, a server that stopped answering).
//
// A stopped wait is never a failure: it shows no error box and logs no
// "*EXCEPTION*". Stopping a read leaves nothing behind, so nothing is
// said. A write that went out whole is told by castra::ui::Report
// (FlowReport.h), which builds its notice of these sentences, Cancel or
// not, and never says that the change failed. A stop that leaves a state
// the user must know (a server left stopped, tools left open, permissions
// not read) says which and how to end it (ShowCancelled).
//
// After a Cancel a window starts no further wait of the work the user
// stopped, but for two waits the stop itself calls for. A step that must
// follow another (start a module again, release a lock) still runs,
// without a Cancel of its own and within a bound. And where the window
// reads its state again after a write that may have run (the report's
// Reread), that read follows the notice, Cancel or not, as a wait of its
// own with its busy box and Cancel: Vesper's read of its device list asks
// again while the restarting module answers "service not ready", for up
// to its restart bound (60 s).
#pragma once

#include <QString>

class QWidget;

namespace castra::ui {

// The notices are a sentence of what happened followed by where the change
// may have landed (ServerChangedText, or DeviceChangedText where the
// writes reach a device).

// The notice of a stop that leaves a state worth telling (State follows).
inline constexpr const char* CancelledNoticeText = "キャンセルしました。";
// The first sentence of the notice of a write that went out whole and got
// no reply, no Cancel pressed.
inline constexpr const char* NoReplyNoticeText = "サーバーから応答がありませんでした。";
// Where a change that went out may have landed: the server.
inline constexpr const char* ServerChangedText = "変更がサーバーに反映された可能性があります。";
// The same where the server passes the change on to a device (a radio
// module's settings, an alarm device's settings or command).
inline constexpr const char* DeviceChangedText = "変更がデバイスに反映された可能性があります。";
// The notice of a stopped write that may have reached the server
// (CancelledNoticeText, then ServerChangedText).
inline constexpr const char* MayHaveChangedText = "キャンセルしました。変更がサーバーに反映された可能性があります。";
// The notice of a write without a reply (NoReplyNoticeText, then
// ServerChangedText); the request's error follows on a line of its own.
inline constexpr const char* NoReplyText =
    "サーバーから応答がありませんでした。変更がサーバーに反映された可能性があります。";

// After a stop that changed nothing on the server but left State for the
// user: a warning box, CancelledNoticeText with State on a line of its
// own. Nothing when State is empty.
void ShowCancelled(QWidget* Parent, const QString& State);

}  // namespace castra::ui
