// What a window says once a write may have reached the server without its
// reply being read: after the user stopped the wait, or when no reply came
// at all (a broken connection, a server that stopped answering).
//
// A stopped wait is never a failure: it shows no error box and logs no
// "*EXCEPTION*". Stopping a read leaves nothing behind, so nothing is
// said. Stopping a write is different once its request has reached the
// server (TRequestOutcome::MayHaveRun: the request went out whole and only
// its reply was not read): the server may well have done it, so the
// window says so plainly and never that the change failed. The same holds
// for a write whose reply never came although nobody pressed Cancel: it
// says NoReplyText instead (FlowReport.h shows both). Where the end leaves
// a state the user must know (a module left stopped, a record left
// locked), State says which and how to end it. After a Cancel a window
// starts no further wait of the same work.
#pragma once

#include <QString>

class QWidget;

namespace castra::ui {

// The notices are a sentence of what happened followed by where the change
// may have landed (ServerChangedText, or the caller's own where its writes
// reach something else: a radio module).

// The notice of a stop that leaves a state worth telling (State follows).
inline constexpr const char* CancelledNoticeText = "キャンセルしました。";
// The first sentence of the notice of a write that went out whole and got
// no reply, no Cancel pressed.
inline constexpr const char* NoReplyNoticeText = "サーバーから応答がありませんでした。";
// Where a change that went out may have landed: the server.
inline constexpr const char* ServerChangedText = "変更がサーバーに反映された可能性があります。";
// The notice of a stopped write that may have reached the server
// (CancelledNoticeText, then ServerChangedText).
inline constexpr const char* MayHaveChangedText = "キャンセルしました。変更がサーバーに反映された可能性があります。";
// The notice of a write without a reply (NoReplyNoticeText, then
// ServerChangedText); the request's error follows on a line of its own.
inline constexpr const char* NoReplyText =
    "サーバーから応答がありませんでした。変更がサーバーに反映された可能性があります。";

// After a Cancel: a warning box when MayHaveChanged or State is given
// (CancelledNoticeText, Changed when MayHaveChanged, then State on a line
// of its own), else nothing.
void ShowCancelled(QWidget* Parent, bool MayHaveChanged, const QString& State = QString(),
                   const QString& Changed = QString::fromUtf8(ServerChangedText));

}  // namespace castra::ui
