// Showing what a flow came to: the one way every window tells the end of
// its work, so that a write without a reply reads the same everywhere.
//
//   const TFlowOutcome saved = Flows.SaveUser(Runner, change);
//   if (castra::ui::Report(this, saved, {QStringLiteral("ユーザー情報修正中にエラーが発生しました。 ")}))
//     Dialogs().MessageBox(this, TBoxKind::Info, QStringLiteral("ユーザーを修正しました。"));
//
// The outcome's lines are logged under the program's module name, then:
// - Done: nothing more; Report gives true. A removal that found its item
//   already gone (TFlowOutcome::Gone) says so in a notice (How.Gone).
// - Cancelled: a stopped read, and a Busy flow, say nothing. A stop that
//   may have left a change on the server says MayHaveChangedText, never
//   that it failed (CancelNotice.h).
// - Failed at a write that went out whole and got no reply (a broken
//   link, a server that stopped answering), no Cancel pressed: a warning
//   that the change may have reached the server (NoReplyText) with the
//   request's error on a line of its own. Never the failure box.
// - Failed at a request sent for its reply that got none (NoReply: it
//   never reached the server whole, or its reply never came): a warning
//   with the program's sentence (Failure) on a line of its own, then that
//   no reply came (NoReplyNoticeText) and the request's error on a line of
//   its own, and nothing more.
// - Failed plainly (the server answered Fail, the request never went out
//   whole): the program's own Error box, its sentence followed by the
//   outcome's Text, then More on a line of its own, and with Reason the
//   server's own words on one more. A flow for which no thread could be
//   made (NotStarted) has no code: its box says the sentence (Failure, or
//   for a flow whose steps carry their own, How.NotStarted), then the
//   kit's NotStartedText and the reason on lines of their own.
// What the end left (TFlowOutcome::Left) follows on a line of its own in
// each box. Where the program reads the state again after a write that
// may have run (Reread), it does so after the notice, Cancel or not. The
// notices say where the change may have landed (Changed: the server,
// unless the caller names what its writes reach).
//
// TOperations frames a window's operations, with one rule for every
// window: after a write that may have run, Cancel or not, the window shows
// what the server holds. The state is read again after each operation,
// unless the user stopped a wait of it or its report read it already; a
// report of a write that may have run (a Cancel once the write went out,
// or a write without a reply) reads it after its notice (the report's
// Reread, else the frame's own), as a wait of its own with its busy box
// and Cancel. After a Cancel that left nothing on the server, and after a
// flow that could not start, the frame reads nothing again, and a removal
// of several rows drops the rows the server removed itself (DropRemoved).
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Clients/common/FlowOutcome.h"
#include "Clients/common/ui/CancelNotice.h"
#include "Clients/common/ui/Dialogs.h"

class QWidget;

namespace castra::ui {

class TReportList;

struct TFlowReport {
  TFlowReport(QString Failure = QString(), QString More = QString(), std::function<void()> Reread = {},
              QString Changed = QString::fromUtf8(ServerChangedText))
      : Failure(std::move(Failure)), More(std::move(More)), Reread(std::move(Reread)), Changed(std::move(Changed)) {}

  // The failure box's sentence; the outcome's Text follows it at once.
  QString Failure;
  // Where Failure is empty because each step's failure text carries its
  // own sentence: the window's sentence for a flow that could not start
  // (no step ran to name one), what the window could not do.
  QString NotStarted;
  // A line after the failure text ("" for none).
  QString More;
  // Reads the state again and shows it, after a write that may have run
  // (Cancelled with a change, or unanswered); empty: the program does not.
  std::function<void()> Reread;
  // Where a change that may have run landed, said after CancelledNoticeText
  // or NoReplyNoticeText: ServerChangedText, DeviceChangedText where the
  // writes reach a device, or "" where Left says what changed.
  QString Changed;
  // The failure box ends with the server's reason for its refusal
  // (TFlowOutcome::ServerError, a value from outside) on a line of its own.
  bool Reason = false;
  // What a removal that found its item already gone says (TFlowOutcome::
  // Gone): the window's words with the item's name; empty for GoneText.
  TBoxText Gone;
};

// The notice of a removal whose item was already gone, where the window
// names nothing more.
inline constexpr const char* GoneText = "既に削除されています。";

// Logs and shows Outcome on Window as above; true when it was Done.
bool Report(QWidget* Window, const castra::client::TFlowOutcome& Outcome, const TFlowReport& How);

class TOperations {
 public:
  // Reread reads the window's state again (a list's search); Status shows
  // an operation's status text ("" clears it), when given.
  TOperations(QWidget* Window, std::function<void()> Reread, std::function<void(const QString&)> Status = {});

  // Runs Operation with StatusText shown. An exception it lets out is
  // logged ("<Place>:*EXCEPTION* " and its message) and shown in an Error
  // box. Then the state is read again, unless a wait of it was stopped.
  void Run(const QString& StatusText, const std::string& Place, const std::function<void()>& Operation);
  // Report on the frame's window, reading the state again after a write
  // that may have run (How.Reread, or the frame's own Reread when it has
  // none). A Cancelled outcome, or one that could not start, stops the
  // operation, and one whose report read the state leaves the frame
  // nothing to read.
  bool Report(const castra::client::TFlowOutcome& Outcome, const TFlowReport& How);
  // The user stopped a wait that Report did not show (a read, a list).
  void Stop() { FStopped = true; }
  // After an operation that removed rows of List one at a time: when a
  // wait of it was stopped before anything more went out, the list is not
  // read again, so the rows the server removed (Removed: their keys, the
  // text of KeyColumn, one row for each) leave it here. Nothing when no
  // wait was stopped, or when the report read the list again (a stopped
  // removal that may have been done): the list shows what the server
  // holds. True when rows were dropped.
  bool DropRemoved(TReportList& List, int KeyColumn, const std::vector<std::string>& Removed) const;
  // True once a wait of the running operation was stopped.
  bool Stopped() const { return FStopped; }

 private:
  QWidget* FWindow;
  std::function<void()> FReread;
  std::function<void(const QString&)> FStatus;
  bool FStopped = false;
  bool FRead = false;  // a report of the running operation read the state
};

}  // namespace castra::ui
