// The JSON and JSONP interface of the gateway and its XML script answer.
// Every handler answers a text and never raises: a failure is logged under
// the handler's name and told inside the answer.
#include <functional>

#include <pugixml.hpp>

#include "Castra/http/HttpText.h"
#include "Castra/webproxy/HttpUrlParams.h"
#include "Castra/webproxy/JsonWriter.h"
#include "Castra/webproxy/WebProxyMod.h"
#include "Castra/core/ScriptText.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

using webproxy::JsonP;
using webproxy::TJsonObject;
using webproxy::TUrlParams;

using http::Dec;
using http::Enc;

namespace {

// A required key, or "<key> parameter not found".
std::string Need(const std::optional<std::string>& Value, const char* Key) {
  // Only a missing key raises: "key=" yields an empty value, which is returned like any other.
  if (!Value) throw EJobAbort(std::string(Key) + " parameter not found");
  return *Value;
}

// Sent as the sender's MACAddr at login, since the handlers are given no more than an IP address
// for the client.
constexpr const char* kNoMac = "00-00-00-00-00-00";

}  // namespace

// The success answer of a handler: its members after Result and ErrorText.
struct TWebProxyMod::TJsonAnswer {
  TJsonObject Json;
  bool PadClose = false;  // the login answer's closing " }"
};

// The data handlers, one family over three stores.
struct TWebProxyMod::TDataFamily {
  // Names the handler in the log line of a failure.
  const char* LogName;
  // The class the family's requests are addressed to; the next four fields are commands of that
  // class.
  const char* Class;
  const char* Get;
  const char* Inc;
  const char* Dec;  // nullptr: "_decrement_" is stored as a value
  const char* Update;
  bool Session;     // the requests carry SessionToken
  bool AllowNull;   // reads carry allow_null="yes"
};

// The frame round the JSON handlers: it parses Params, checks the callback, lets Body add its
// members after Result and ErrorText, and wraps the text. A handler reports failure by throwing;
// whatever members it had added are dropped with the local answer, and a fresh "Fail" object is
// sent instead.
template <class Fn>
std::string TWebProxyMod::JsonFrame(const char* LogName, const std::string& Params, bool ScriptAnswer,
                                    Fn&& Body) {
  std::string callback;
  try {
    TUrlParams params(Params);
    std::string given = params.Get("callback");
    if (!webproxy::ConsistsOfAsciiCharsOnly(given)) throw EJobAbort("invalid callback name");
    // Taken over only after the check, so the failure answer for a refused name, or for parameters
    // that do not parse, goes out without a wrapper.
    callback = given;
    TJsonAnswer answer;
    answer.Json.String("Result", "Success").String("ErrorText", "");
    Body(params, answer);
    return JsonP(callback, answer.Json.Text(false, answer.PadClose));
  } catch (const std::exception& e) {
    Log(std::string(LogName) + ":*EXCEPTION* " + e.what());
    TJsonObject failure;
    failure.String("Result", "Fail").String("ErrorText", e.what());
    // A script caller finds a TaskID member in a failure too, left empty.
    if (ScriptAnswer) failure.String("TaskID", "");
    return JsonP(callback, failure.Text());
  }
}

// Has the application server check the token together with the client's address, and raises when
// it refuses. The returned WebProxyAppServer text is what the data and script handlers hand to
// TargetOf to learn where their next request goes.
std::string TWebProxyMod::CertifySession(const std::string& Token, const std::string& ClientIP) {
  kovel::TSubReply r = SendTo(FSettings.AppServerHost, kovel::TSubRequest("SESSION", "CertifyUpdateSession")
                                          .Elem("SessionToken", Token)
                                          .Elem("CheckTerminalName", ClientIP));
  if (!r.Ok) throw EJobAbort("CertifyUpdateSession failed");
  return r.Node("WebProxyAppServer");
}

// One request per call, chosen by the value parameter: none reads the key, "_increment_" and
// "_decrement_" count, and anything else is stored. The family F supplies the command names and
// says which extra fields go along.
std::string TWebProxyMod::DataAndGetJSON(const TDataFamily& F, const std::string& Params,
                                         const std::string& ClientIP) {
  return JsonFrame(F.LogName, Params, false, [&](TUrlParams& p, TJsonAnswer& a) {
    const std::string token = Need(p.Find("session"), "session");
    const std::string key = Need(p.Find("key"), "key");
    std::optional<std::string> value = p.Find("value");
    // "no_param" reads as if value were missing, so that word cannot be stored through here. An
    // empty "value=" is different: it stores the empty text.
    if (value && *value == "no_param") value.reset();
    const bool afterDelete = p.Get("afterdelete", "0") == "1";
    const bool noQuote = p.Get("noquote", "0") == "1";
    // Certifying comes before the data request, so a refused session raises before the key is
    // touched.
    const std::string target = TargetOf(CertifySession(token, ClientIP));

    std::vector<kovel::TNameValue> elements;
    if (F.Session) elements.emplace_back("SessionToken", token);
    elements.emplace_back("Key", Enc(key));
    std::vector<kovel::TNameValue> attrs;
    const char* command;
    if (!value) {
      command = F.Get;
      // after_delete goes with reads alone, and is spelled out as "no" when it was not asked for.
      attrs.emplace_back("after_delete", afterDelete ? "yes" : "no");
      if (F.AllowNull) attrs.emplace_back("allow_null", "yes");
    } else if (*value == "_increment_") {
      command = F.Inc;
    } else if (*value == "_decrement_" && F.Dec != nullptr) {
      command = F.Dec;
    } else {
      command = F.Update;
      elements.emplace_back("Value", Enc(*value));
    }
    kovel::TSubReply r = SendTo(target, kovel::TSubRequest(F.Class, command).Elems(elements).Attrs(attrs));
    if (!r.Ok) throw EJobAbort(std::string(command) + " failed");
    // This compares pointers, not texts, which works because command was set from a field of F
    // above. An update answers with the value that was sent; the other commands answer with the
    // one in the reply. The Update branch is reached only with a value present, so *value holds
    // one here.
    const std::string result = command == F.Update ? *value : Dec(r.Node("Value"));
    // With noquote=1 a result of 12 is written as a number, while 007 is no JSON number and keeps
    // its quotes.
    if (noQuote) {
      a.Json.Bare("Value", result);
    } else {
      a.Json.String("Value", result);
    }
  });
}

// The token travels with the data request here, beside the key. There is no decrement command, so
// "_decrement_" ends up in UpdateSessionParam as plain text.
std::string TWebProxyMod::SessionDataAndGetJSON(const std::string& Params, const std::string& ClientIP) {
  static const TDataFamily f{"SessionDataAndGetJSON", "SESSION",  "GetSessionParam",
                             "IncSessionParam",       nullptr,    "UpdateSessionParam",
                             true,                    false};
  return DataAndGetJSON(f, Params, ClientIP);
}

// The token serves to certify the caller and is not part of the data request, which names the key
// alone.
std::string TWebProxyMod::SharedDataAndGetJSON(const std::string& Params, const std::string& ClientIP) {
  static const TDataFamily f{"SharedDataAndGetJSON", "SESSION",         "GetGlobalParam",
                             "IncGlobalParam",       "DecGlobalParam",  "UpdateGlobalParam",
                             false,                  false};
  return DataAndGetJSON(f, Params, ClientIP);
}

// Reads ask for allow_null here, unlike in the other two families; as with the shared data, the
// token is used for certifying only.
std::string TWebProxyMod::PermanentDataAndGetJSON(const std::string& Params, const std::string& ClientIP) {
  static const TDataFamily f{"PermanentDataAndGetJSON", "COUNTER",           "GetPermanentParam",
                             "IncPermanentParam",       "DecPermanentParam", "UpdatePermanentParam",
                             false,                     true};
  return DataAndGetJSON(f, Params, ClientIP);
}

// Logs in with one request and reads the user's account and permissions with a second, which needs
// the UID from the first. The answer is put together from both replies.
std::string TWebProxyMod::LoginSessionJSON(const std::string& Params, const std::string& ClientIP) {
  return JsonFrame("LoginSessionJSON", Params, false, [&](TUrlParams& p, TJsonAnswer& a) {
    const std::string user = Need(p.Find("user"), "user");
    const std::string pass = Need(p.Find("pass"), "pass");
    const std::string permission = p.Get("permission");
    // "WebLogin" is required whatever the caller sends; permission=Report, for example, makes the
    // list "WebLogin,Report", so the parameter can add to the demand but not replace it.
    kovel::TSubRequest login("USER", "LoginUser");
    login.Elem("LoginName", Enc(user))
        .Elem("Password", Enc(pass))
        .Elem("RequiredPermissionList", permission.empty() ? "WebLogin" : "WebLogin," + permission);
    // Must be set before SendTo, so that the login names the client's address as its sender host.
    kovel::SetPathText(login.Doc(), "Header/Sender/HostName", ClientIP);
    kovel::SetPathText(login.Doc(), "Header/Sender/MACAddr", kNoMac);
    kovel::TSubReply r = SendTo(FSettings.AppServerHost, login);
    if (!r.Ok) throw EJobAbort("LoginUser failed");
    const std::string uid = r.Node("UID");

    kovel::TSubReply got = SendTo("localhost", kovel::TSubRequest("USER", "GetUser").Elem("UID", uid));
    if (!got.Ok) throw EJobAbort("GetUser failed, " + got.ErrorText);
    TJsonObject account, permissions;
    account.String("UserID", got.Path("Document/User/Account/UserID").text().get())
        .String("Name", got.Path("Document/User/Account/Name").text().get());
    // The element names below Permission become the member names, so the set of members follows
    // the reply; nodes that are not elements are passed over.
    for (pugi::xml_node n : got.Path("Document/User/Permission").children()) {
      if (n.type() == pugi::node_element) permissions.String(n.name(), n.child_value());
    }
    a.Json.String("SessionToken", r.Node("NewSessionToken"))
        .String("PrevLoginTimeStamp", r.Node("PrevLoginTimeStamp"))
        .Object("Account", account)
        .Object("Permission", permissions, true);
    // Together with the padded Permission object this makes the answer end in " } }", one blank
    // before either brace.
    a.PadClose = true;
  });
}

std::string TWebProxyMod::SessionUpdateJSON(const std::string& Params, const std::string& ClientIP) {
  return JsonFrame("SessionUpdateJSON", Params, false, [&](TUrlParams& p, TJsonAnswer& a) {
    const std::string token = Need(p.Find("session"), "session");
    const bool renew = p.Get("renew", "0") == "1";
    // The command and the reply node read below must change together: with renew=1 the token comes
    // from NewSessionToken, otherwise from SessionToken.
    const char* command = renew ? "CertifyNewSession" : "CertifyUpdateSession";
    kovel::TSubReply r = SendTo(FSettings.AppServerHost,
                         kovel::TSubRequest("SESSION", command).Elem("SessionToken", token).Elem("CheckTerminalName", ClientIP));
    if (!r.Ok) throw EJobAbort(std::string(command) + " failed");
    a.Json.String("SessionToken", Dec(r.Node(renew ? "NewSessionToken" : "SessionToken")));
  });
}

// Success adds no members of its own, so the answer holds just Result and an empty ErrorText.
std::string TWebProxyMod::LogoutSessionJSON(const std::string& Params) {
  return JsonFrame("LogoutSessionJSON", Params, false, [&](TUrlParams& p, TJsonAnswer&) {
    const std::string token = Need(p.Find("session"), "session");
    kovel::TSubReply r =
        SendTo(FSettings.AppServerHost, kovel::TSubRequest("USER", "LogoutUser").Elem("SessionToken", token).Flag("silent", false));
    if (!r.Ok) throw EJobAbort("LogoutUser failed");
  });
}

std::string TWebProxyMod::GetMyIPJSON(const std::string& Params, const std::string& ClientIP) {
  return JsonFrame("GetMyIPJSON", Params, false, [&](TUrlParams& p, TJsonAnswer& a) {
    // Called for its exception: the returned server is not needed, but a refused session must not
    // get an answer.
    CertifySession(Need(p.Find("session"), "session"), ClientIP);
    a.Json.String("IPAddress", ClientIP);
  });
}

// Runs the named script on Target and hands over every pair still in Params, in order and with
// duplicates. Callers therefore take their own control keys out first, or the script would receive
// them as parameters.
pugi::xml_document TWebProxyMod::RunScript(const std::string& Target, const std::string& Name,
                                           bool ResultRecords, const TUrlParams& Params) {
  kovel::TSubRequest q("SCRIPT", "ExecuteScript");
  q.Elem("Name", Name).Flag("result_records", ResultRecords);
  TXmlElement items = TXmlElement(q.Block("List")).Add("Params");
  for (std::size_t i = 0; i < Params.Keys().size(); ++i) {
    TXmlElement item = items.Add("Item");
    item.Add("Key", Enc(Params.Keys()[i]));
    item.Add("Value", Enc(Params.Values()[i]));
  }
  kovel::TSubReply r = SendTo(Target, q);
  if (!r.Ok) throw EJobAbort("ExecuteScript failed");
  // An xml_document cannot be copied, so it is moved out of the reply. Nodes found in it are valid
  // only as long as the caller keeps the returned document.
  return std::move(r.Doc);
}

std::string TWebProxyMod::ScriptExecAndGetJSON(const std::string& Params, const std::string& ClientIP) {
  return JsonFrame("ScriptExecAndGetJSON", Params, true, [&](TUrlParams& p, TJsonAnswer& a) {
    // JsonFrame has already read the callback with Get, which leaves the pair in place; it is
    // dropped here so the script does not see it.
    p.Take("callback");
    const std::string token = Need(p.Take("session"), "session");
    // Take removes the first match alone: with "name=a&name=b" script a runs and receives name=b
    // as a parameter.
    const std::string name = Need(p.Take("name"), "name");
    // Records are wanted by default; a value other than "1" turns them off.
    const bool records = p.Take("resultrecords").value_or("1") == "1";
    const bool noQuote = p.Take("noquote").value_or("0") == "1";
    const std::string target = TargetOf(CertifySession(token, ClientIP));
    pugi::xml_document reply = RunScript(target, name, records, p);
    a.Json.String("TaskID", kovel::GetPathText(reply, "Reply/TaskID"));
    // Without records the answer ends at TaskID and has no ResultParams member at all.
    if (!records) return;
    // Pairs are added in the order of the reply, and a repeated key gives a repeated member, as
    // TJsonObject does not merge names.
    TJsonObject pairs;
    for (pugi::xml_node item : kovel::FindPath(reply, "List/ResultRecords").children("Item")) {
      const std::string key = Dec(item.child("Key").child_value());
      const std::string value = Dec(item.child("Value").child_value());
      if (noQuote) {
        pairs.Bare(key, value);
      } else {
        pairs.String(key, value);
      }
    }
    a.Json.Object("ResultParams", pairs);
  });
}

// The XML counterpart of ScriptExecAndGetJSON, with its own try because JsonFrame answers JSON.
// Result, ErrorText and TaskID are created before the try, so success and failure fill in the same
// elements in the same order.
std::string TWebProxyMod::ScriptExecAndGetResultDoc(const std::string& Params, const std::string& ClientIP) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  pugi::xml_node root = doc.append_child("Document");
  root.append_attribute("xmlns") = kovel::KOVEL_NAMESPACE;
  pugi::xml_node result = root.append_child("Result");
  pugi::xml_node errorText = root.append_child("ErrorText");
  pugi::xml_node taskID = root.append_child("TaskID");
  try {
    TUrlParams p(Params);
    // Just session, name and resultrecords are taken out here; a "callback" or "noquote" pair
    // stays in and goes to the script like any other.
    const std::string token = Need(p.Take("session"), "session");
    const std::string name = Need(p.Take("name"), "name");
    const bool records = p.Take("resultrecords").value_or("1") == "1";
    const std::string target = TargetOf(CertifySession(token, ClientIP));
    pugi::xml_document reply = RunScript(target, name, records, p);
    // Appended after the script has run, so a failure up to that point leaves no ResultRecords
    // element; after a successful run it is there even if it stays empty.
    pugi::xml_node copy = root.append_child("ResultRecords");
    for (pugi::xml_node item : kovel::FindPath(reply, "List/ResultRecords").children("Item")) {
      pugi::xml_node out = copy.append_child("Item");
      out.append_child("Key").text().set(Dec(item.child("Key").child_value()).c_str());
      out.append_child("Value").text().set(Dec(item.child("Value").child_value()).c_str());
    }
    taskID.text().set(kovel::GetPathText(reply, "Reply/TaskID").c_str());
    // Set last, once the records and TaskID are in place; an exception before this ends in "Fail".
    result.text().set("Success");
  } catch (const std::exception& e) {
    Log(std::string("ScriptExecAndGetResultDoc:*EXCEPTION* ") + e.what());
    result.text().set("Fail");
    errorText.text().set(Enc(e.what()).c_str());
  }
  kovel::SetDocumentEncoding(doc, "utf-8");
  return kovel::SaveBytes(doc);
}

// Logs one message for a page and answers with an empty call of its callback, or with nothing when
// none was given.
std::string TWebProxyMod::LogMessagePrint(const std::string& Params) {
  // The line is logged whatever the callback; the answer is the same text
  // whether it was logged or not. Only a callback that is no name is told,
  // after the line, as every JSON handler tells it.
  bool callbackNamed = true;
  std::string callback;
  try {
    TUrlParams p(Params);
    std::string given = p.Get("callback");
    // Settled before the message is looked up, so a request without a message still gets its
    // callback called. When the parameters do not parse, callback stays empty and so does the
    // answer.
    callbackNamed = webproxy::ConsistsOfAsciiCharsOnly(given);
    if (callbackNamed) callback = given;
    const std::string message = Need(p.Find("message"), "message");
    std::string module = p.Get("module", "WEBPROXY");
    // The module name is a field of the event datagram, which ":" ends.
    std::erase(module, ':');
    // Without a host the line goes to this module's own log, and the module name given by the
    // caller is not used.
    if (Host() != nullptr) {
      Host()->Log(module, message);
    } else {
      Log(message);
    }
  } catch (const std::exception& e) {
    Log(std::string("LogMessagePrint:*EXCEPTION* ") + e.what());
  }
  if (!callbackNamed) {
    Log("LogMessagePrint:*EXCEPTION* invalid callback name");
    TJsonObject failure;
    // Sent without a wrapper, since the refused name must not appear in the answer as a call.
    return failure.String("Result", "Fail").String("ErrorText", "invalid callback name").Text();
  }
  // For callback=cb the answer is "cb({});".
  return callback.empty() ? "" : callback + "({});";
}

}  // namespace castra
