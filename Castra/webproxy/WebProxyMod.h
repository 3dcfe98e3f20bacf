// WEBPROXY: the HTTP gateway. Web pages reach the server through its HTTP
// listener (THttpServer), which hands every request to one of four kinds of
// answer by its path:
//  - the protocol relay "/command/kovel" (plain, only with CryptCommandOnly
//    off) and "/command/skovel" (Blowfish and Base64), and the enciphered
//    control text "/command/control" (WebRelay.cpp);
//  - the JSON and JSONP interface for sessions, shared, session and
//    permanent data, script runs, the client's address and log lines, and
//    the XML script answer (WebJsonInterface.cpp);
//  - the page proxy "/proxy", which fetches a URL for a page
//    (WebFetchCommands.cpp);
//  - static files from the public folder (PubRoot).
// Besides, the module answers the protocol commands URLRequest and URLPost,
// which fetch an HTTP resource for a client or a script.
//
// Requests the gateway makes go to AppServerHost (or the server a session
// names) at AppServerPort: in-process through the dispatcher when that is
// this server, over the protocol's TCP transport otherwise.
//
// A relayed request must carry a live session (ValidateSessionToken), but
// for the login and logout steps: USER LoginUser and LogoutUser and SESSION
// CertifyUpdateSession and CertifyNewSession. A relayed document is passed
// on as the tree it parsed to, so a text holding markup stays text; one
// that does not load (no XML, no UTF-8, a character XML does not allow) is
// answered 500 with the reason and logged with the page's address,
// bounded as the protocol listener logs its refusals (kovel/RefusalLog.h).
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Castra/core/ServiceModule.h"
#include "Castra/webproxy/HttpFetch.h"
#include "Castra/http/HttpServer.h"
#include "Castra/webproxy/WebProxySettings.h"
#include "Castra/webproxy/WebStaticFiles.h"
#include "kovel/RefusalLog.h"

namespace castra {

namespace webproxy {
class TJsonObject;
class TUrlParams;
}  // namespace webproxy

class TWebProxyMod : public TServiceModule {
 public:
  TWebProxyMod();
  ~TWebProxyMod() override;

  void StartupFromConfig(TModuleHost& Host) override;
  std::vector<const TSettingsSection*> SettingsSections() const override { return {&TWebProxySettings::Section()}; }
  // Starts the gateway and its HTTP listener on Settings.
  void Startup(const TWebProxySettings& Settings, const std::string& OwnerName);
  void Shutdown() override;

  // The address the HTTP listener takes: every address, or the server's
  // own (--bind) when it is started on one.
  std::string FHTTPBindAddress = "0.0.0.0";

  // The port the listener took (0 while none listens).
  int HTTPPort() const;

  // --- the protocol relay and control ---
  // PeerAddress: the page's address, which the relayed request carries as
  // its peer.
  std::string KOVELCmdExec(const std::string& RequestText, const std::string& PeerAddress);
  std::string KOVELCmdExecValidateSession(const std::string& RequestText, const std::string& ClientIP);
  std::string DoProxyControl(const std::string& ControlText);
  // Blowfish transport cipher and Base64. DecryptString raises for a text
  // that is empty, not Base64, or does not decipher.
  static std::string EncryptString(std::string_view Text);
  static std::string DecryptString(std::string_view Text);

  // --- the JSON interface (answers never raise) ---
  std::string LoginSessionJSON(const std::string& Params, const std::string& ClientIP);
  std::string LogoutSessionJSON(const std::string& Params);
  std::string SessionUpdateJSON(const std::string& Params, const std::string& ClientIP);
  std::string SessionDataAndGetJSON(const std::string& Params, const std::string& ClientIP);
  std::string SharedDataAndGetJSON(const std::string& Params, const std::string& ClientIP);
  std::string PermanentDataAndGetJSON(const std::string& Params, const std::string& ClientIP);
  std::string GetMyIPJSON(const std::string& Params, const std::string& ClientIP);
  std::string ScriptExecAndGetJSON(const std::string& Params, const std::string& ClientIP);
  std::string LogMessagePrint(const std::string& Params);
  std::string ScriptExecAndGetResultDoc(const std::string& Params, const std::string& ClientIP);

  // --- the page proxy ---
  void AjaxProxy(const std::string& Params, http::THttpAnswer& Answer);

 private:
  struct TDataFamily;
  struct TJsonAnswer;

  // HTTP side.
  void StartupHTTPServer();
  void ShutdownHTTPServer();
  // Answers one request of the HTTP server: GET, POST and HEAD by their
  // path, any other method through AnswerOtherMethod.
  void AnswerHttpRequest(const http::THttpRequest& Request, http::THttpAnswer& Answer);
  void AnswerOtherMethod(const http::THttpRequest& Request, http::THttpAnswer& Answer);
  void StaticFile(const http::THttpRequest& Request, http::THttpAnswer& Answer);

  // Protocol commands.
  void URLRequest(const TRequestView& Request, TReplyWriter& Reply);
  void URLPost(const TRequestView& Request, TReplyWriter& Reply);
  void FetchCommand(const TRequestView& Request, TReplyWriter& Reply, bool Post);

  // Requests the gateway sends: to this server in-process, else over TCP
  // at AppServerPort. Never raise.
  kovel::TSubReply SendTo(const std::string& Target, const kovel::TSubRequest& Request);
  // The relay's answer text for an exchange's outcome.
  std::string RelayAnswer(const kovel::TSubReply& Result) const;
  std::string Relay(const std::string& RequestText, const std::string& PeerAddress, bool ValidateSession);
  // SESSION CertifyUpdateSession for a JSON handler: the session's
  // WebProxyAppServer; raises "CertifyUpdateSession failed".
  std::string CertifySession(const std::string& Token, const std::string& ClientIP);
  // Where a checked request goes: the session's server, or AppServerHost.
  std::string TargetOf(const std::string& WebProxyAppServer) const;

  // The frame of the JSON handlers: callback check, failures logged under
  // LogName and answered as failure JSON.
  template <class Fn>
  std::string JsonFrame(const char* LogName, const std::string& Params, bool ScriptAnswer, Fn&& Body);
  std::string DataAndGetJSON(const TDataFamily& Family, const std::string& Params,
                             const std::string& ClientIP);
  // ExecuteScript with the remaining parameters; the reply.
  pugi::xml_document RunScript(const std::string& Target, const std::string& Name, bool ResultRecords,
                         const webproxy::TUrlParams& Params);

  void LogDetail(const std::string& Text) const;

  TWebProxySettings FSettings;
  // The fetches' limits, their allowed hosts from FetchAllowedHosts.
  webproxy::TFetchLimits FFetchLimits;

  std::unique_ptr<webproxy::TMimeMap> MIMEMap;
  kovel::TRefusalLog FRelayRefusals;  // relayed documents that do not load
  std::unique_ptr<http::THttpServer> IdHTTPServer1;
  mutable std::mutex FServerMutex;  // guards IdHTTPServer1 against HTTPPort
};

}  // namespace castra
