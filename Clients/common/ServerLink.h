// TServerLink: the one way a client program talks to a server. It holds
// the server's host and port and the exchange the program uses, and sends
// one kovel::TSubRequest per call over a connection of its own (the
// encrypted "SMG:", or "USS:" for the agent exchange), giving back the
// kovel::TSubReply.
//
// A request that got no reply (the connection refused, a transfer that
// broke) keeps its reason in the reply's ErrorText and is logged, under
// the program's module name, to the event log and standard error:
//   "SendRequest:*ERROR* SESSION CertifyUpdateSession to localhost:27101: could not open socket(client)"
// A request stopped by the user (its TKOVELCancel, set on the link or
// current on the thread as a request runner makes it) fails with
// CancelledText and logs nothing. A silent link (the command library's:
// a library writes no log of its own) logs nothing either.
//
// The request files of this folder (one per server class) build their
// requests with kovel::TSubRequest and read the reply with TSubReply;
// windows call those and never build a request themselves.
#pragma once

#include <string>
#include <utility>

#include "kovel/SubRequest.h"

namespace kovel {
class TKOVELCancel;
}

namespace castra::client {

// The failure text of a request the user stopped.
inline constexpr const char* CancelledText = "cancelled by the user";

// The exchange a link sends with.
enum class TExchange {
  Message,  // "SMG:": RC2, single-byte documents (every client program)
  Agent,    // "USS:": Blowfish, UTF-8 documents (the command library's agent calls)
};

class TServerLink {
 public:
  TServerLink() = default;
  TServerLink(std::string Host, int Port, TExchange Exchange = TExchange::Message)
      : FHost(std::move(Host)), FPort(Port), FExchange(Exchange) {}

  const std::string& Host() const { return FHost; }
  int Port() const { return FPort; }
  TExchange Exchange() const { return FExchange; }

  // Every request of the link is stopped by Cancel (nullptr: only by the
  // cancel current on the sending thread). Cancel outlives the link's use.
  TServerLink& CancelWith(kovel::TKOVELCancel* Cancel) {
    FCancel = Cancel;
    return *this;
  }

  // Requests that get no reply are not logged; the caller learns of them
  // from the reply alone.
  TServerLink& Silent() {
    FSilent = true;
    return *this;
  }

  // Sends Request and waits for its reply. Never raises. Safe from any
  // thread; a link shared between threads must not change meanwhile.
  kovel::TSubReply Send(const kovel::TSubRequest& Request) const;

 private:
  std::string FHost;
  int FPort = 0;
  TExchange FExchange = TExchange::Message;
  kovel::TKOVELCancel* FCancel = nullptr;
  bool FSilent = false;
};

// The module name of the links' log lines: the program's own, set once at
// its start (ui::TClientProgram does). Empty: lines go to standard error
// only (the programs that send no event lines).
void SetServerLinkModule(const std::string& Module);

// The failure of Reply in the client programs' form: "" for a success;
// "Command failed, " followed by the reply's ErrorText as the server sent
// it (still escaped) for a reply that came; else the reason no reply came
// ("could not open socket(client)", "KOVELClient: SendMessage() error,
// result = -5", CancelledText).
std::string CommandFailure(const kovel::TSubReply& Reply);

// True when Reply is a request the user stopped.
bool IsCancelled(const kovel::TSubReply& Reply);

}  // namespace castra::client
