// Test support: a write whose reply never comes although nobody pressed
// Cancel. The relay holds the replies (HoldReplies or HoldRepliesAfter,
// set by the test); once it holds one (the server has done the request),
// LostReply keeps that reply away from the wait's event loop: it cuts
// the relay's connections (a broken link) or stops the server with
// SIGSTOP (ServerStops; the client's reply wait then runs out). While it
// lives, new clients wait for a reply 2 s instead of minutes.
// Answer() lets the server answer again (the server resumed, replies
// passed on): call it once the window has said what it says, before it
// reads its state again; AnswerAtWarning does so from a scripted box.
// LinesAre and SaysNoReply check the notice the window shows.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTimer>

#include "Clients/common/ui/CancelNotice.h"
#include "kovel/KOVELClient.h"
#include "support/CastraServer.h"
#include "support/ScriptedDialogs.h"
#include "support/TcpRelay.h"

namespace castra_test {

class LostReply {
 public:
  LostReply(TcpRelay& Relay, CastraServer& Server, bool ServerStops)
      : FRelay(Relay), FServer(Server), FWaits(kovel::GetKOVELClientWaits()) {
    kovel::TKOVELClientWaits shortWaits = FWaits;
    shortWaits.ReplyWaitMs = 2000;
    kovel::SetKOVELClientWaits(shortWaits);
    QObject::connect(&FTimer, &QTimer::timeout, [this, ServerStops] {
      if (FLost || !FRelay.WaitHeld(0)) return;
      FLost = true;
      FTimer.stop();
      if (ServerStops) {
        FServer.Freeze();
        return;
      }
      FRelay.CutAll();
      FRelay.HoldReplies(false);
    });
    FTimer.start(10);
  }
  ~LostReply() {
    Answer();
    kovel::SetKOVELClientWaits(FWaits);
  }
  LostReply(const LostReply&) = delete;
  LostReply& operator=(const LostReply&) = delete;

  // True once a held reply was kept away.
  bool Lost() const { return FLost; }

  void Answer() {
    FServer.Thaw();
    FRelay.HoldReplies(false);
  }
  // Answer() once Box is a warning (the notice that no reply came), for
  // ScriptedDialogs::WhileShown: what the window reads after the notice
  // is answered.
  void AnswerAtWarning(const ScriptedDialogs::Box& Box) {
    if (Box.Kind == castra::ui::TBoxKind::Warning) Answer();
  }

 private:
  TcpRelay& FRelay;
  CastraServer& FServer;
  const kovel::TKOVELClientWaits FWaits;
  QTimer FTimer;
  bool FLost = false;
};

// The line of a box's expected lines that stands for the request's own
// error (why no reply came).
inline const QString kRequestError = QStringLiteral("<error>");

// Success when Text's lines are Lines, where a line kRequestError stands
// for the request's own error; the text as it stands otherwise.
inline testing::AssertionResult LinesAre(const QString& Text, const QStringList& Lines) {
  const QStringList got = Text.split('\n');
  bool same = got.size() == Lines.size();
  for (int i = 0; same && i < got.size(); ++i) {
    same = Lines[i] == kRequestError ? got[i].startsWith("KOVELClient: ") : got[i] == Lines[i];
  }
  if (same) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the box says:\n"
                                     << Text.toStdString() << "\nnot:\n"
                                     << Lines.join('\n').toStdString();
}

// Success when Text is the notice of a write without a reply: NoReplyText,
// then the request's own error.
inline testing::AssertionResult SaysNoReply(const QString& Text) {
  return LinesAre(Text, {QString::fromUtf8(castra::ui::NoReplyText), kRequestError});
}

}  // namespace castra_test
