// Script functions for SESSION's key/value stores: the global parameters
// (shared data) and the parameters of one login session (session data).
//
// Shared data is read straight from SESSION's store; it is written,
// incremented and decremented by SESSION requests, so that a change of a
// key listed in "$GLOBAL_WATCH" runs the GLOBAL_WATCH script before the
// function returns, unless the script passes no_watch, which takes the
// direct path too. The store holds plain texts: the requests carry them
// with the protocol's escaping, which SESSION takes off; the direct path
// hands them over as they are. Either way a script reads back what it
// wrote.
#include <stdexcept>
#include <string>

#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "Castra/script/SessionDirect.h"
#include "Castra/core/ScriptText.h"
#include "Castra/core/GlobalParams.h"

namespace castra::script {

namespace {

TGlobalParams& Session(const TScriptCallFrame& F) {
  std::shared_ptr<TGlobalParams> store = OnlineGlobalParams(F.Host());
  if (store == nullptr) throw std::runtime_error("SESSION service is not online");
  // SESSION keeps the store for the process's lifetime.
  return *store;
}

const char* YesNo(bool Flag) { return Flag ? "yes" : "no"; }

// A SESSION request that answers with Reply/Value (or nothing when
// WithValue is false): true and the value, or false after logging.
int SessionCall(TScriptCallFrame& F, const char* Command, const std::vector<kovel::TNameValue>& Elements,
                const std::vector<kovel::TNameValue>& Attrs, bool WithValue) {
  kovel::TSubReply r = F.Call("SESSION", Command, Elements, Attrs);
  if (!r.Ok) return F.FailedCall(r);
  return WithValue ? F.PushTrue(F.ReplyText(r, "Value")) : F.PushTrue();
}

// get_shared_data(key[, delete]): true and the value ("" when absent).
CASTRA_SCRIPT_FUNCTION(get_shared_data) {
  F.ExpectCount(1, 2);
  const std::string key = F.Text(1);
  const bool del = F.Flag(2);
  return F.PushTrue(WellFormedText(Session(F).Get(key, del)));
}

// set_shared_data(key, value[, no_watch]): true, or false after logging.
CASTRA_SCRIPT_FUNCTION(set_shared_data) {
  F.ExpectCount(2, 3);
  const std::string key = F.Text(1);
  const std::string value = F.Text(2);
  if (F.Flag(3)) {
    Session(F).Set(key, value);
    return F.PushTrue();
  }
  return SessionCall(F, "UpdateGlobalParam", {{"Key", F.Escape(key)}, {"Value", F.Escape(value)}}, {}, false);
}

// inc_shared_data(key[, no_watch]) and dec_shared_data: true and the new
// value ("" once a decrement removed the key).
int StepSharedData(TScriptCallFrame& F, bool Up) {
  F.ExpectCount(1, 2);
  const std::string key = F.Text(1);
  if (F.Flag(2)) {
    TGlobalParams& session = Session(F);
    return F.PushTrue(WellFormedText(Up ? session.Inc(key) : session.Dec(key)));
  }
  return SessionCall(F, Up ? "IncGlobalParam" : "DecGlobalParam", {{"Key", F.Escape(key)}}, {}, true);
}

CASTRA_SCRIPT_FUNCTION(inc_shared_data) { return StepSharedData(F, true); }
CASTRA_SCRIPT_FUNCTION(dec_shared_data) { return StepSharedData(F, false); }

// get_session_data(token, key[, delete]): true and the value.
CASTRA_SCRIPT_FUNCTION(get_session_data) {
  F.ExpectCount(2, 3);
  return SessionCall(F, "GetSessionParam", {{"SessionToken", F.Plain(1)}, {"Key", F.Escape(F.Text(2))}},
                     {{"after_delete", YesNo(F.Flag(3))}}, true);
}

CASTRA_SCRIPT_FUNCTION(set_session_data) {
  F.ExpectCount(3);
  return SessionCall(F, "UpdateSessionParam",
                     {{"SessionToken", F.Plain(1)}, {"Key", F.Escape(F.Text(2))}, {"Value", F.Escape(F.Text(3))}},
                     {}, false);
}

CASTRA_SCRIPT_FUNCTION(set_all_session_data) {
  F.ExpectCount(2);
  return SessionCall(F, "UpdateSessionParamAll", {{"Key", F.Escape(F.Text(1))}, {"Value", F.Escape(F.Text(2))}},
                     {}, false);
}

}  // namespace

const std::vector<TScriptFunction>& ScriptSharedDataFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"get_shared_data", &get_shared_data},   {"set_shared_data", &set_shared_data},
      {"inc_shared_data", &inc_shared_data},   {"dec_shared_data", &dec_shared_data},
      {"get_session_data", &get_session_data}, {"set_session_data", &set_session_data},
      {"set_all_session_data", &set_all_session_data},
  };
  return table;
}

}  // namespace castra::script
