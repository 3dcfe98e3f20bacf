// Test support: a write whose reply never comes although nobody pressed
// Cancel. The relay holds the replies (HoldReplies or HoldRepliesAfter,
// set by the test); once it holds one (the server has done the request),
// LostReply keeps that reply away from the wait's event loop: it cuts
// the relay's connections (a broken link) or stops the server with
// SIGSTOP (ServerStops; the client's reply wait then runs out). While it
// lives, new clients wait for a reply 2 s instead of minutes.
// Answer() lets the server answer again (the server resumed, replies
// passed on): call it once the window has said what it says, before it
// reads its state again.
#pragma once

#include <QTimer>

#include "kovel/KOVELClient.h"
#include "support/CastraServer.h"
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

 private:
  TcpRelay& FRelay;
  CastraServer& FServer;
  const kovel::TKOVELClientWaits FWaits;
  QTimer FTimer;
  bool FLost = false;
};

}  // namespace castra_test
