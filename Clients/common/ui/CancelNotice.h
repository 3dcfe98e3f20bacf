// What a window says once the user has stopped a wait.
//
// A stopped wait is never a failure: it shows no error box and logs no
// "*EXCEPTION*". Stopping a read leaves nothing behind, so nothing is
// said. Stopping a write is different once its request has reached the
// server (TRequestOutcome::MayHaveRun: the request went out whole and only
// its reply was not read): the server may well have done it, so the
// window says so plainly and never that the change failed. Where a Cancel
// leaves a state the user must know (a module left stopped, a record left
// locked), State says which and how to end it. After a Cancel a window
// starts no further wait of the same work.
#pragma once

#include <QString>

class QWidget;

namespace castra::ui {

// The notice of a stopped write that may have reached the server.
inline constexpr const char* MayHaveChangedText = "キャンセルしました。変更がサーバーに反映された可能性があります。";
// The notice of a stop that leaves a state worth telling (State follows).
inline constexpr const char* CancelledNoticeText = "キャンセルしました。";

// After a Cancel: a warning box when MayHaveChanged or State is given
// (the sentence, then State on a line of its own), else nothing.
void ShowCancelled(QWidget* Parent, bool MayHaveChanged, const QString& State = QString());

}  // namespace castra::ui
