// Script functions for login sessions (SESSION) and the CSV gateway
// (CSVIF). All but register_my_address go to this server in-process;
// register_my_address announces this server to the server on the host it
// is given, at this server's own port number.
//
// The session document and the CSV fields are written as document
// elements, so a token, title or value holding "<" or "&" arrives as the
// text it is: it can neither add elements to the session nor fields to
// the packet.
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Castra/core/ScriptText.h"
#include "Castra/script/DelimitedText.h"
#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"
#include "kovel/KovelTools.h"

namespace castra::script {

namespace {

// A SESSION request to this server: true (and Reply/<Answer> when given),
// or false after logging the failed request.
int SessionRequest(TScriptCallFrame& F, const char* Command, const std::vector<kovel::TNameValue>& Elements,
                   const char* Answer = nullptr,
                   const std::function<void(pugi::xml_node)>& Payload = {}) {
  kovel::TSubReply r = F.Call("SESSION", Command, Elements, {}, Payload);
  if (!r.Ok) return F.FailedCall(r);
  return Answer == nullptr ? F.PushTrue() : F.PushTrue(F.ReplyText(r, Answer));
}

// create_session(token[, indefinite]): true and the session's token (a
// new one when token is ""). Its messages keep their long-standing
// spelling, "crate_session".
int create_session_body(TScriptCallFrame& F);
int create_session(lua_State* L) { return RunScriptFunction(L, "crate_session", &create_session_body); }
int create_session_body(TScriptCallFrame& F) {
  F.ExpectCount(1, 2);
  const std::string token = F.Text(1);
  const bool indefinite = F.Flag(2);
  auto document = [&](pugi::xml_node Message) {
    pugi::xml_node session = Message.append_child("Document").append_child("Session");
    auto add = [&](const char* Name, const std::string& Value) {
      session.append_child(Name).text().set(Value.c_str());
    };
    add("SessionToken", token);
    for (const char* name : {"LoginName", "UserUID", "UserID", "ReferenceID", "TerminalName", "WebProxyAppServer",
                             "ApplicationName"}) {
      add(name, "");
    }
    add("Indefinite", indefinite ? "Yes" : "No");
    add("LastUpdate", "");     // SESSION fills in the current time
    add("SessionStart", "");
    session.append_child("SessionParamList");
  };
  return SessionRequest(F, "CreateSession", {}, "SessionToken", document);
}

// renew_session(token[, busy seconds]): true and the new token.
CASTRA_SCRIPT_FUNCTION(renew_session) {
  F.ExpectCount(1, 2);
  std::vector<kovel::TNameValue> elements{{"SessionToken", F.Text(1)}};
  const int busy = F.Int(2);
  if (busy != 0) elements.emplace_back("BusyDetect", std::to_string(busy));
  return SessionRequest(F, "CertifyNewSession", elements, "NewSessionToken");
}

// delete_session(token)
CASTRA_SCRIPT_FUNCTION(delete_session) {
  F.ExpectCount(1);
  return SessionRequest(F, "DeleteSession", {{"SessionToken", F.Text(1)}});
}

// register_my_address(host, key): the server on host keeps this server's
// address under "$ADDRINFO_" and key. A host of this machine is served
// in-process; an unreachable one is a failed call and nothing more.
CASTRA_SCRIPT_FUNCTION(register_my_address) {
  F.ExpectCount(2);
  const std::string host = F.Plain(1);
  const std::string key = F.Text(2);
  if (F.Host() == nullptr) throw std::runtime_error("service is not running");
  kovel::TSubReply r = F.Host()->CallOn(host, kovel::TSubRequest("SESSION", "RegisterMyAddress").Elem("Key", F.Escape(key)));
  if (!r.Ok) return F.FailedCall(r);
  return F.PushTrue();
}

// The fields of a CSV packet, read from the arguments after the packet
// type: a table (keys are titles) or two comma texts.
struct TCsvFields {
  std::vector<std::string> Titles, Data;
};

TCsvFields ReadFields(const TScriptCallFrame& F, bool Table) {
  TCsvFields fields;
  if (Table) {
    F.ParamTable(2, fields.Titles, fields.Data);
  } else {
    fields.Titles = SplitCommaText(F.Plain(2));
    fields.Data = SplitCommaText(F.Text(3));
  }
  if (fields.Titles.size() != fields.Data.size()) {
    throw std::runtime_error("incorrect argument (" + std::string(F.Name()) + ")");
  }
  return fields;
}

// csvif_exec and perform_csvif: (type, table[, host, port]) or (type,
// titles, data[, host, port]). Always one table: the reply's fields, or
// ResultStatus "Fail" and ErrorMessage.
int CsvCall(TScriptCallFrame& F, bool Send) {
  const std::string fn = F.Name();
  const bool table = F.Count() >= 2 && lua_istable(F.L(), 2);
  const int base = table ? 2 : 3;
  const bool countOk = F.Count() == base || (Send && F.Count() == base + 2);
  if (!countOk) F.CountError(table ? fn + " table" : fn);

  std::vector<std::pair<std::string, std::string>> result;
  auto fail = [&](const std::string& Text) {
    result = {{"ResultStatus", "Fail"}, {"ErrorMessage", Text}};
  };
  try {
    const std::string type = F.Plain(1);
    const TCsvFields fields = ReadFields(F, table);
    std::vector<kovel::TNameValue> elements{{"PacketType", type}};
    if (Send && F.Count() == base + 2) {
      elements.emplace_back("TargetHost", F.Plain(base + 1));
      elements.emplace_back("TargetPort", std::to_string(F.Int(base + 2)));
    }
    auto block = [&](pugi::xml_node Message) {
      pugi::xml_node records = Message.append_child("List").append_child("Records");
      for (size_t i = 0; i < fields.Titles.size(); ++i) {
        pugi::xml_node item = records.append_child("Item");
        item.append_child("Title").text().set(fields.Titles[i].c_str());
        item.append_child("Data").text().set(fields.Data[i].c_str());
      }
    };
    kovel::TSubReply r = F.Call("CSVIF", Send ? "SendPacket" : "ExecuteCSVIF", elements, {}, block);
    if (r.Ok) {
      for (pugi::xml_node item : r.Path("List/Records").children("Item")) {
        result.emplace_back(item.child("Title").text().get(), WellFormedText(item.child("Data").text().get()));
      }
    } else {
      F.LogError(r.RawErrorText);
      fail(r.ErrorText);
    }
  } catch (const std::exception& e) {
    F.LogException(e.what());
    fail(e.what());
  }
  F.PushRecord(result);
  return 1;
}

CASTRA_SCRIPT_FUNCTION(csvif_exec) { return CsvCall(F, false); }
CASTRA_SCRIPT_FUNCTION(perform_csvif) { return CsvCall(F, true); }

}  // namespace

const std::vector<TScriptFunction>& ScriptSessionGatewayFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"create_session", &create_session},
      {"renew_session", &renew_session},
      {"delete_session", &delete_session},
      {"register_my_address", &register_my_address},
      {"csvif_exec", &csvif_exec},
      {"perform_csvif", &perform_csvif},
  };
  return table;
}

}  // namespace castra::script
