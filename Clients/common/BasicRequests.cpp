/*
 * Builds BASIC requests, hands them to Ask and picks the wanted text out of the reply.
 * GetServerInfo serves three functions: one reads the server's details, one a single module's
 * state, and InquirePermission keeps only whether the request succeeded. Nothing is stored between
 * calls.
 */
#include "Clients/common/BasicRequests.h"

namespace castra::client {

namespace {

// Reply/<Name> of a successful reply.
auto ReplyNode(const char* Name) {
  // The lambda keeps the pointer, not the text, so Name has to outlive it; the callers pass string
  // literals.
  return [Name](const kovel::TSubReply& R) { return R.Node(Name); };
}

}  // namespace

TServerInfo ServerInfoOf(const kovel::TSubReply& Reply) {
  const pugi::xml_node info = Reply.Path("Document/ServerInfo");
  // The order has to match the members of TServerInfo, as all four are strings and a swap would
  // compile.
  return {Text(info, "ServerName"), Text(info, "Version"), Text(info, "ProgramFolder"), Text(info, "StartupTime")};
}

TRequestResult<TServerInfo> GetServerInfo(const TServerLink& Link) {
  return Ask<TServerInfo>(Link, kovel::TSubRequest("BASIC", "GetServerInfo"), ServerInfoOf);
}

TRequestResult<std::string> ModuleStatus(const TServerLink& Link, const std::string& Module) {
  // Module is captured by reference, which holds because the reply is read before Ask returns its
  // result.
  return Ask<std::string>(Link, kovel::TSubRequest("BASIC", "GetServerInfo"), [&Module](const kovel::TSubReply& R) {
    return Text(R.Path("Document/Modules"), Module.c_str());
  });
}

TRequestOutcome StartupModule(const TServerLink& Link, const std::string& Module) {
  // The command name is plural, but one TargetClass is sent, so each call starts one module.
  return Ask(Link, kovel::TSubRequest("BASIC", "StartupModules").Elem("TargetClass", Module));
}

TRequestOutcome ShutdownModule(const TServerLink& Link, const std::string& Module) {
  return Ask(Link, kovel::TSubRequest("BASIC", "ShutdownModules").Elem("TargetClass", Module));
}

TRequestOutcome InquirePermission(const TServerLink& Link) {
  return Ask(Link, kovel::TSubRequest("BASIC", "GetServerInfo").Flag("inquire_permission", true));
}

TRequestResult<std::string> GetServerName(const TServerLink& Link) {
  return Ask<std::string>(Link, kovel::TSubRequest("BASIC", "GetServerName"), ReplyNode("HostName"));
}

TRequestResult<std::string> FileVersion(const TServerLink& Link, const std::string& TargetFile) {
  return Ask<std::string>(Link, kovel::TSubRequest("BASIC", "FileVersion").Elem("TargetFile", TargetFile),
                          ReplyNode("FileVersion"));
}

TRequestResult<std::string> EncodeString(const TServerLink& Link, const std::string& PlainText) {
  return Ask<std::string>(Link, kovel::TSubRequest("BASIC", "EncodeString").Elem("PlainText", PlainText),
                          ReplyNode("EncodeText"));
}

}  // namespace castra::client
