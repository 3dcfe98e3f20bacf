// What one request of the request files came to: TRequestOutcome for a
// request that gives nothing back but its result, TRequestResult<T> for
// one with a typed reply. Ask() is the one body of every request
// function: send, and on "Success" read the reply into its struct.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "Clients/common/ServerLink.h"

namespace castra::client {

struct TRequestOutcome {
  bool Ok = false;
  // A reply came: a failure is the server's own (ServerError says why).
  bool Answered = false;
  // "" on success; else "Command failed, <ErrorText as sent>" for the
  // server's failure, or the reason no reply came (CancelledText when the
  // user stopped it). The text the programs log.
  std::string Error;
  // The reply's ErrorText with the protocol's escaping undone.
  std::string ServerError;
  // The reply's UsedDB on success, as sent: for a database service the
  // number that names the request's use of a pooled session (a delayed
  // write's DelayCommit or DelayRollback sends it back), never read as a
  // session index.
  std::string UsedDB;
  // The request reached the server whole (always so when Answered).
  bool Sent = false;

  explicit operator bool() const { return Ok; }
  bool Cancelled() const { return !Answered && Error == CancelledText; }
  // No reply came although the request had reached the server (stopped
  // while the server worked on it, or the connection broke): what it asks
  // may have been done. A window never reports such a write as failed.
  bool MayHaveRun() const { return Sent && !Answered; }

  static TRequestOutcome Of(const kovel::TSubReply& Reply) {
    TRequestOutcome o;
    o.Ok = Reply.Ok;
    o.Answered = Reply.Answered();
    o.Error = CommandFailure(Reply);
    if (!Reply.Ok && o.Answered) o.ServerError = Reply.ErrorText;
    o.UsedDB = Reply.UsedDB;
    o.Sent = Reply.Sent;
    return o;
  }
};

template <class T>
struct TRequestResult : TRequestOutcome {
  T Value{};  // the reply's contents; as made (empty) on failure
};

// Sends Request over Link; on success Read(reply) gives the Value. A reply
// Read cannot take (it raises) is a failure with Read's message.
template <class T, class TRead>
TRequestResult<T> Ask(const TServerLink& Link, const kovel::TSubRequest& Request, TRead Read) {
  const kovel::TSubReply reply = Link.Send(Request);
  TRequestResult<T> r;
  static_cast<TRequestOutcome&>(r) = TRequestOutcome::Of(reply);
  if (!r.Ok) return r;
  try {
    r.Value = Read(reply);
  } catch (const std::exception& e) {
    r.Ok = false;
    r.Error = e.what();
    r.Value = T{};
  }
  return r;
}

// Sends Request over Link; its outcome.
inline TRequestOutcome Ask(const TServerLink& Link, const kovel::TSubRequest& Request) {
  return TRequestOutcome::Of(Link.Send(Request));
}

// The text of each element child of Parent ("List/Records" of a list).
inline std::vector<std::string> ChildTexts(const pugi::xml_node& Parent) {
  std::vector<std::string> out;
  for (pugi::xml_node n : Parent.children()) {
    if (n.type() == pugi::node_element) out.emplace_back(n.text().get());
  }
  return out;
}

// The text of Name below Item ("" when missing).
inline std::string Text(const pugi::xml_node& Item, const char* Name) { return Item.child(Name).text().get(); }

}  // namespace castra::client
