// WEBPROXY's life cycle, the HTTP dispatch by path, the static files and
// the requests the gateway sends.
#include "Castra/webproxy/WebProxyMod.h"

#include <algorithm>
#include <cstdio>

#include "Castra/core/AppConfig.h"
#include "Castra/core/SettingBounds.h"
#include "Castra/http/HttpText.h"
#include "Castra/session/SessionRequests.h"
#include "kovel/ConnectionGate.h"
#include "kovel/Identifiers.h"

namespace castra {

using http::THttpAnswer;
using http::THttpRequest;

namespace {

std::string PeerText(const THttpRequest& Request) {
  return Request.PeerAddress + ":" + std::to_string(Request.PeerPort);
}

// The global parameter raised for a request with an unserved method and for a static file not
// found. A 403 does not raise it.
constexpr const char* kErrorCount = "$HTTP_ERROR_COUNT";

}  // namespace

// The refusal log writes through this module's Log, so the lambda holds this and must not be
// called once the module is gone.
TWebProxyMod::TWebProxyMod()
    : TServiceModule("WEBPROXY"), FRelayRefusals("KOVELCmdExec", [this](const std::string& Line) { Log(Line); }) {
  RegisterHandlers<TWebProxyMod>({
      {"URLRequest", &TWebProxyMod::URLRequest},
      {"URLPost", &TWebProxyMod::URLPost},
  });
}

// The listener's callbacks hold this, so it is stopped before the members they use are destroyed.
// After Shutdown the pointer is already null and the call does nothing.
TWebProxyMod::~TWebProxyMod() { ShutdownHTTPServer(); }

// The host is attached and the bind address set before Startup runs, because Startup adds its
// timer only when Host() is there and opens the listener on FHTTPBindAddress.
void TWebProxyMod::StartupFromConfig(TModuleHost& Host) {
  AttachHost(Host);
  // A server started on one address (--bind) serves HTTP on that address only.
  if (!Host.BindAddress().empty()) FHTTPBindAddress = Host.BindAddress();
  Startup(Host.Config().Section<TWebProxySettings>(), Host.OwnerName());
}

// Settings, fetch limits and the MIME table are in place before the listener starts, since a
// request may arrive on a connection's thread at once and reads them. StartupHTTPServer logs a
// failed start instead of raising it, so the module goes online even then and HTTPPort returns 0.
void TWebProxyMod::Startup(const TWebProxySettings& Settings, const std::string& OwnerName) {
  FOwnerName = OwnerName;
  FSettings = Settings;
  FFetchLimits.AllowedHosts = webproxy::ParseHostList(Settings.FetchAllowedHosts);
  MIMEMap = std::make_unique<webproxy::TMimeMap>();
  StartupHTTPServer();
  // The refusals a flood left out are told once it has ended.
  if (Host() != nullptr) AddModuleTimer(1000, [this] { FRelayRefusals.Flush(); });
  SetOnline(true);
  Log(Settings.ValidateSessionToken ? "WEBPROXY startup...(validate session mode)" : "WEBPROXY startup...");
}

// The listener is stopped before MIMEMap is reset, because StaticFile dereferences the table
// without a check. The refusals are flushed after the stop too, so those of the last requests are
// still logged.
void TWebProxyMod::Shutdown() {
  GoOffline();
  ShutdownHTTPServer();
  FRelayRefusals.Flush(true);
  MIMEMap.reset();
  Log("WEBPROXY shutdown.");
}

// The lock keeps the server from being moved away by a start or stop on another thread between the
// test and the call to Port().
int TWebProxyMod::HTTPPort() const {
  std::lock_guard lock(FServerMutex);
  return IdHTTPServer1 ? IdHTTPServer1->Port() : 0;
}

void TWebProxyMod::StartupHTTPServer() {
  http::THttpLimits limits;
  // Each connection has a thread and descriptors of its own; 0 is the
  // listener's default.
  const int asked = FSettings.MaxConnections > 0 ? FSettings.MaxConnections : limits.MaxConnections;
  // A setting of 0 is bounded as the listener's default, and the last argument then names both
  // numbers: with a default of 200 it would read "0 (200)". A limit set explicitly passes an empty
  // text.
  limits.MaxConnections =
      BoundConnections("Class/WebProxy/MaxConnections", asked,
                       [this](const std::string& Why) { Log("Startup:*WARNING* " + Why); },
                       FSettings.MaxConnections > 0 ? "" : "0 (" + std::to_string(asked) + ")");
  // The share is taken from the limit as bounded above, so this must follow BoundConnections.
  limits.MaxConnectionsPerPeer = kovel::PeerShareOf(limits.MaxConnections);
  limits.Shared = &ListenerConnections();
  // The cast comes before the multiplication because 2048 MiB is 2,147,483,648 bytes, one more
  // than a 32-bit int holds. A negative setting becomes 0, which means no budget.
  limits.PayloadBudgetBytes = static_cast<std::int64_t>(std::max(FSettings.PayloadBudget, 0)) * 1024 * 1024;
  try {
    // The server is built outside the lock, which then covers only the move of the pointer. The
    // port logged is the one the server reports, not the setting. If construction raises,
    // IdHTTPServer1 keeps its former value.
    auto server = std::make_unique<http::THttpServer>(
        FHTTPBindAddress, FSettings.HTTPServerPort, limits,
        [this](const THttpRequest& q, THttpAnswer& a) { AnswerHttpRequest(q, a); },
        [this](const std::string& text) { LogDetail("status: " + text); },
        [this](const std::string& text) { Log("*WARNING* " + text); });
    Log("StartupHTTPServer: listening for HTTP connections on " + FHTTPBindAddress + ":" +
        std::to_string(server->Port()) + ".");
    std::lock_guard lock(FServerMutex);
    IdHTTPServer1 = std::move(server);
  } catch (const std::exception& e) {
    Log(std::string("StartupHTTPServer:*EXCEPTION* msg = ") + e.what());
  }
}

// The pointer is moved out under the lock and the server stopped after it is released, so HTTPPort
// neither waits for Stop nor sees a server that is ending: it returns 0 from the move on. A second
// call finds null and returns.
void TWebProxyMod::ShutdownHTTPServer() {
  std::unique_ptr<http::THttpServer> server;
  {
    std::lock_guard lock(FServerMutex);
    server = std::move(IdHTTPServer1);
  }
  if (!server) return;
  server->Stop();
  Log("ShutdownHTTPServer: stop listening.");
}

void TWebProxyMod::LogDetail(const std::string& Text) const {
  if (FSettings.DetailLog) Log(Text);
}

// Picks the answer by the first matching path prefix. A row whose setting is off does not refuse
// the request but lets it fall through to StaticFile: with CryptCommandOnly on, "/command/kovel"
// is looked up as a file in PubRoot and is a 404 unless one exists.
void TWebProxyMod::AnswerHttpRequest(const THttpRequest& Request, THttpAnswer& Answer) {
  if (Request.Method != "GET" && Request.Method != "POST" && Request.Method != "HEAD") {
    AnswerOtherMethod(Request, Answer);
    return;
  }
  // Only the choice of row ignores case. StaticFile gets Request.Path as it came, so file names
  // keep their case.
  const std::string path = http::LowerAscii(Request.Path);
  // Pages send their own log lines by this path, and a request line for each would double them in
  // the log.
  if (path != "/command/log") {
    LogDetail("command " + Request.Method + " " + Request.Path + " received from " + PeerText(Request));
  }
  // A prefix test, not a comparison of whole names: "/command/json/script/x" is served by the
  // "/command/json/script" row as well.
  auto starts = [&path](const char* Prefix) { return path.rfind(Prefix, 0) == 0; };
  const std::string params = Request.ParamText();
  const std::string& ip = Request.PeerAddress;
  // Rows 1 to 13: a text answer; the script and JSON rows echo the Origin.
  auto text = [&](const char* Type, std::string Body, bool EchoOrigin) {
    Answer.Status = 200;
    Answer.CacheControl = "no-cache";
    Answer.ContentType = Type;
    Answer.Body = std::move(Body);
    if (EchoOrigin && !Request.Origin.empty()) {
      Answer.Headers.emplace_back("Access-Control-Allow-Origin", Request.Origin);
    }
  };
  // Both relay rows go through this choice, so the enciphered one is held to the same session
  // check as the plain one.
  auto relay = [&](const std::string& Text) {
    return FSettings.ValidateSessionToken ? KOVELCmdExecValidateSession(Text, ip) : KOVELCmdExec(Text, ip);
  };
  const bool api = FSettings.UseScriptWebAPI;
  if (!FSettings.CryptCommandOnly && starts("/command/kovel")) {
    text("text/xml", relay(params), false);
  } else if (starts("/command/skovel")) {
    // Works from the inside out: decipher, relay, encipher the reply. Text that does not decipher
    // raises before anything is relayed.
    text("text/xml", EncryptString(relay(DecryptString(params))), false);
  } else if (starts("/command/control")) {
    text("text/plain", EncryptString(DoProxyControl(DecryptString(params))), false);
  } else if (api && starts("/command/script")) {
    text("text/xml", ScriptExecAndGetResultDoc(params, ip), true);
  } else if (api && starts("/command/json/script")) {
    text("text/plain", ScriptExecAndGetJSON(params, ip), true);
  } else if (api && starts("/command/json/shared_data")) {
    text("text/plain", SharedDataAndGetJSON(params, ip), true);
  } else if (api && starts("/command/json/session_data")) {
    text("text/plain", SessionDataAndGetJSON(params, ip), true);
  } else if (api && starts("/command/json/permanent_data")) {
    text("text/plain", PermanentDataAndGetJSON(params, ip), true);
  } else if (api && starts("/command/json/session_logout")) {
    text("text/plain", LogoutSessionJSON(params), true);
  } else if (api && starts("/command/json/session_login")) {
    text("text/plain", LoginSessionJSON(params, ip), true);
  } else if (api && starts("/command/json/session_update")) {
    text("text/plain", SessionUpdateJSON(params, ip), true);
  } else if (api && starts("/command/json/getmyip")) {
    text("text/plain", GetMyIPJSON(params, ip), true);
  } else if (api && starts("/command/log")) {
    text("text/plain", LogMessagePrint(params), true);
  } else if (FSettings.UseAjaxProxy && starts("/proxy")) {
    // AjaxProxy fills Answer itself, status and headers included, so it does not go through the
    // text helper.
    AjaxProxy(params, Answer);
  } else {
    StaticFile(Request, Answer);
  }
}

// The request gets no reply at all, only a log line and a raised error count. The target and the
// peer are logged only with DetailLog on.
void TWebProxyMod::AnswerOtherMethod(const THttpRequest& Request, THttpAnswer& Answer) {
  if (FSettings.DetailLog) {
    Log("*WARNING* command " + Request.Method + " " + Request.Target + " received from " + PeerText(Request));
  } else {
    Log("*WARNING* command other: " + Request.Method);
  }
  Answer.NoAnswer = true;
  try {
    // A count that fails must not turn into an exception here, as the request is to stay
    // unanswered.
    NVIncGlobalParam(Host(), kErrorCount);
  } catch (const std::exception&) {
    // Nothing is answered either way.
  }
}

// Turns the outcome of OpenStaticFile into 403, 404 or the file itself.
void TWebProxyMod::StaticFile(const THttpRequest& Request, THttpAnswer& Answer) {
  webproxy::TStaticFile file = webproxy::OpenStaticFile(FSettings.PubRoot, Request.Path);
  if (file.Kind == webproxy::TStaticKind::Outside) {
    Answer.Status = 403;
    Answer.ContentType = "text/html";
    Answer.Body =
        "<html><head><title>Error</title></head><body><h1>Access denied</h1>\r"
        "You do not have sufficient priviligies to access this document.</body></html>";
    return;
  }
  if (file.Kind == webproxy::TStaticKind::Missing) {
    Answer.Status = 404;
    Answer.ContentType = "text/html";
    Answer.Body = "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>";
    LogDetail("*WARNING* file not found " + file.LocalName);
    NVIncGlobalParam(Host(), kErrorCount);
    return;
  }
  // From here file.Fd is an open descriptor, so a return added before SendFile would have to close
  // it.
  Answer.Status = 200;
  Answer.ContentType = MIMEMap->GetMIMEType(file.LocalName);
  Answer.SendFile(file.Fd, file.Size);
  // HEAD takes the same steps as GET, with the same type and size. Only the log line is left out,
  // as no content is served.
  if (Request.Method != "HEAD") {
    LogDetail("serving " + file.LocalName + " (" + std::to_string(file.Size) + " bytes " +
              Answer.ContentType + ") to " + PeerText(Request));
  }
}

// A module without a host answers with a failed reply instead of raising. RawErrorText is set
// along with ErrorText because RelayAnswer takes its failure text from there.
kovel::TSubReply TWebProxyMod::SendTo(const std::string& Target, const kovel::TSubRequest& Request) {
  if (Host() == nullptr) {
    kovel::TSubReply r;
    r.ErrorText = r.RawErrorText = "service is not running";
    return r;
  }
  return Host()->CallOn(Target, Request, FSettings.AppServerPort);
}

// A session that names no server gives an empty string, which selects AppServerHost. A name such
// as "app2" is used as it stands.
std::string TWebProxyMod::TargetOf(const std::string& WebProxyAppServer) const {
  return WebProxyAppServer.empty() ? FSettings.AppServerHost : WebProxyAppServer;
}

}  // namespace castra
