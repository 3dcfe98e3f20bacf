#include "Castra/script/LostHosts.h"

#include <algorithm>
#include <cctype>

#include "Castra/core/AppConfig.h"
#include "Castra/core/GlobalParams.h"
#include "Castra/script/ScriptSettings.h"
#include "Castra/script/SessionDirect.h"

namespace castra::script {

namespace {

// The most entries the list keeps; the oldest go first.
constexpr const char* kLostHostsLimit = "1000";

std::string Folded(const std::string& Host) {
  std::string out = Host;
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// One request on the list, in-process. The host goes as it is.
TSubReply ListRequest(const TScriptCallFrame& F, const char* Command, const std::string& Host,
                      const std::vector<TNameValue>& Attrs = {}) {
  return F.Call("SESSION", Command, {{"Channel", kLostHostsChannel}, {"String", Host}}, Attrs);
}

bool Listed(const TScriptCallFrame& F, const std::string& Host) {
  // Read in-process from SESSION's lists while it serves, without a
  // request; otherwise the request answers (and fails) as it always has.
  if (std::shared_ptr<TGlobalParams> store = OnlineGlobalParams(F.Host())) {
    try {
      return store->ChannelHolds(kLostHostsChannel, Host);
    } catch (const std::exception&) {
      throw ELUASessionCtrlError("FindGlobalStringListEx failed");
    }
  }
  TSubReply r = ListRequest(F, "FindGlobalStringListEx", Host);
  if (!r.Ok) throw ELUASessionCtrlError("FindGlobalStringListEx failed");
  return r.Node("Found") == "True";
}

// Our own connect failed: no reply came, and our client said so.
bool ConnectFailed(const TSubReply& R) {
  return !R.Answered() && R.ErrorText.find("could not open socket") != std::string::npos;
}

std::chrono::seconds RetryAfter(const TScriptCallFrame& F) {
  const TModuleHost* host = F.Host();
  return std::chrono::seconds(host == nullptr ? 0 : std::max(0, host->Config().Section<TScriptSettings>().LostHostRetrySeconds));
}

}  // namespace

bool TLostHostMarks::BeginProbe(const std::string& Host, std::chrono::seconds Retry, TClock::time_point Now) {
  if (Retry.count() <= 0) return false;
  std::lock_guard<std::mutex> lk(FMutex);
  auto it = FMarks.find(Folded(Host));
  if (it == FMarks.end() || it->second.Probing || Now - it->second.Since < Retry) return false;
  it->second.Probing = true;
  return true;
}

void TLostHostMarks::Listed(const std::string& Host, TClock::time_point Now) {
  std::lock_guard<std::mutex> lk(FMutex);
  FMarks[Folded(Host)] = TMark{Now, false};
}

void TLostHostMarks::Unlisted(const std::string& Host) {
  std::lock_guard<std::mutex> lk(FMutex);
  FMarks.erase(Folded(Host));
}

void TLostHostMarks::EndProbe(const std::string& Host) {
  std::lock_guard<std::mutex> lk(FMutex);
  auto it = FMarks.find(Folded(Host));
  if (it != FMarks.end()) it->second.Probing = false;
}

TSubReply CallListedHost(TScriptCallFrame& F, const std::string& Host, const TSubRequest& Request, bool Utf8) {
  TLostHostMarks& marks = F.Item().Pool().LostHostMarks();
  bool probe = false;
  if (Listed(F, Host)) {
    probe = marks.BeginProbe(Host, RetryAfter(F));
    if (!probe) throw ELUASessionCtrlError("lost connection " + Host);
  }
  TSubReply r = F.CallOn(Host, Request, Utf8);
  if (F.Item().KillPending()) {
    if (probe) marks.EndProbe(Host);
    return r;
  }
  if (ConnectFailed(r)) {
    TSubReply add = ListRequest(F, "AddGlobalStringListEx", Host, {{"unique_only", "yes"}, {"limit", kLostHostsLimit}});
    if (probe) marks.EndProbe(Host);
    if (!add.Ok) throw ELUASessionCtrlError("AddGlobalStringListEx failed");
    marks.Listed(Host);
    return r;
  }
  if (r.Answered()) {
    // An answer of any kind: the host is back.
    if (probe) ListRequest(F, "RemoveGlobalStringListEx", Host);
    marks.Unlisted(Host);
  } else if (probe) {
    marks.Listed(Host);  // no answer: another period
  }
  return r;
}

}  // namespace castra::script
