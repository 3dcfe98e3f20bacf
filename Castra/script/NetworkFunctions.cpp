// Script functions for plain network peers: raw TCP and UDP, Scratch and
// HTTP. None opens a socket itself: the first four are SCRIPT's send
// commands, the HTTP three WEBPROXY's fetch commands, all sent to this
// server in-process. So the services' own limits hold for scripts too:
// SCRIPT's AllowedPeerHosts, its answer deadline and size cap, and
// WEBPROXY's FetchAllowedHosts and fetch limits.
#include <stdexcept>
#include <string>
#include <vector>

#include "Castra/core/ScriptText.h"
#include "Castra/script/ScriptFunction.h"
#include "Castra/script/ScriptFunctions.h"

namespace castra::script {

namespace {

// The port Scratch programs listen on.
constexpr int kScratchPort = 42001;
// The longest WaitForDisconnect SCRIPT accepts.
constexpr int kMaxDisconnectWait = 60000;

const char* YesNo(bool Flag) { return Flag ? "yes" : "no"; }

// The encode attribute of an index: 0 sjis, 1 utf8, 2 ucs2.
std::string EncodeName(int Index) {
  switch (Index) {
    case 0: return "sjis";
    case 1: return "utf8";
    case 2: return "ucs2";
    default: throw std::runtime_error("encode parameter error");
  }
}

// The trailing attributes of an index: 0 none, 1 CR, 2 LF, 3 CR LF; Min
// is the lowest index the function accepts.
void AddTrailing(std::vector<kovel::TNameValue>& Attrs, int Index, int Min) {
  if (Index < Min || Index > 3) throw std::runtime_error("trailing parameter error");
  Attrs.emplace_back("trailing_cr", YesNo(Index & 1));
  Attrs.emplace_back("trailing_lf", YesNo(Index & 2));
}

// Argument i as an integer, or Default when it was left off (an explicit
// nil reads as 0).
int IntOr(const TScriptCallFrame& F, int i, int Default) { return F.Given(i) ? F.Int(i) : Default; }

// The host argument of the SCRIPT family: "localhost" for "" or nil.
std::string PeerHost(const TScriptCallFrame& F) {
  std::string host = F.Text(1);
  return host.empty() ? std::string("localhost") : host;
}

// A wait SCRIPT accepts: below 0 as 0, above its limit as the limit, the
// latter with one log line.
int DisconnectWait(const TScriptCallFrame& F, int Wait) {
  if (Wait < 0) return 0;
  if (Wait > kMaxDisconnectWait) {
    F.Log(std::string(F.Name()) + ":*WARNING* wait " + std::to_string(Wait) + " ms held at " +
          std::to_string(kMaxDisconnectWait) + " ms");
    return kMaxDisconnectWait;
  }
  return Wait;
}

// Sends one SCRIPT command: true (and the reply's text when Answer names
// it), or false after logging the failed request.
int SendCommand(TScriptCallFrame& F, const char* Command, const std::vector<kovel::TNameValue>& Elements,
                const std::vector<kovel::TNameValue>& Attrs, const char* Answer = nullptr) {
  kovel::TSubReply r = F.Call("SCRIPT", Command, Elements, Attrs);
  if (!r.Ok) return F.FailedCall(r);
  return Answer == nullptr ? F.PushTrue() : F.PushTrue(F.ReplyText(r, Answer));
}

// tcp_send_data(host, port, data[, encode = 1[, trailing = 2[, wait = 10]]])
CASTRA_SCRIPT_FUNCTION(tcp_send_data) {
  F.ExpectCount(3, 6);
  const std::string host = PeerHost(F);
  const int port = F.Int(2);
  const std::string data = F.Text(3);
  std::vector<kovel::TNameValue> attrs{{"encode", EncodeName(IntOr(F, 4, 1))}};
  AddTrailing(attrs, IntOr(F, 5, 2), 0);
  const int wait = DisconnectWait(F, IntOr(F, 6, 10));
  return SendCommand(F, "SendTCPData",
                     {{"Host", F.Escape(host)},
                      {"Port", std::to_string(port)},
                      {"Data", F.Escape(data)},
                      {"WaitForDisconnect", std::to_string(wait)}},
                     attrs);
}

// tcp_send_recv_data(host, port, data[, encode = 1[, trailing = 2]]):
// true and the answer up to the trailing characters.
CASTRA_SCRIPT_FUNCTION(tcp_send_recv_data) {
  F.ExpectCount(3, 5);
  const std::string host = PeerHost(F);
  const int port = F.Int(2);
  const std::string data = F.Text(3);
  std::vector<kovel::TNameValue> attrs{{"encode", EncodeName(IntOr(F, 4, 1))}};
  AddTrailing(attrs, IntOr(F, 5, 2), 1);
  return SendCommand(F, "SendReceiveTCPData",
                     {{"Host", F.Escape(host)}, {"Port", std::to_string(port)}, {"Data", F.Escape(data)}}, attrs,
                     "ReplyData");
}

// udp_send_data(host, port, data[, encode = 0])
CASTRA_SCRIPT_FUNCTION(udp_send_data) {
  F.ExpectCount(3, 4);
  const std::string host = PeerHost(F);
  const int port = F.Int(2);
  const std::string data = F.Text(3);
  return SendCommand(F, "SendUDPData",
                     {{"Host", F.Escape(host)}, {"Port", std::to_string(port)}, {"Data", F.Escape(data)}},
                     {{"encode", EncodeName(IntOr(F, 4, 0))}});
}

// scratch_send(host, data[, wait = 10]): the data as UTF-8 after its
// 4-byte big-endian length, to the Scratch port of the host.
CASTRA_SCRIPT_FUNCTION(scratch_send) {
  F.ExpectCount(2, 3);
  const std::string host = PeerHost(F);
  const std::string data = F.Text(2);
  const int wait = DisconnectWait(F, IntOr(F, 3, 10));
  return SendCommand(F, "SendTCPData",
                     {{"Host", F.Escape(host)},
                      {"Port", std::to_string(kScratchPort)},
                      {"Data", F.Escape(data)},
                      {"WaitForDisconnect", std::to_string(wait)}},
                     {{"encode", "utf8"}, {"trailing_cr", "no"}, {"trailing_lf", "no"}, {"leading_len", "yes"}});
}

enum class THttp { Get, Post, Put };

// http_get(host, port, path[, params[, headers[, decode = true]]]) and
// http_post/http_put with body lines in place of params: true and the
// response body. Every failure after the count is logged as an exception.
int HttpCall(TScriptCallFrame& F, THttp Kind) {
  F.ExpectCount(3, 6);
  const std::string host = F.Text(1);
  const int port = F.Int(2);
  const std::string path = F.Text(3);
  std::vector<std::string> paramKeys, paramValues, headerKeys, headerValues;
  for (int i : {4, 5}) {
    if (!F.Given(i)) break;
    if (!lua_istable(F.L(), i)) throw std::runtime_error("incorrect argument (" + std::string(F.Name()) + ")");
    if (i == 4) {
      F.ParamTable(4, paramKeys, paramValues);
    } else {
      F.ParamTable(5, headerKeys, headerValues);
    }
  }
  const bool decode = !F.Given(6) || F.Flag(6);

  auto block = [&](pugi::xml_node Message) {
    pugi::xml_node list = Message.append_child("List");
    pugi::xml_node headers = list.append_child("Headers");
    for (size_t i = 0; i < headerKeys.size(); ++i) {
      pugi::xml_node item = headers.append_child("Item");
      item.append_child("Key").text().set(F.Escape(headerKeys[i]).c_str());
      item.append_child("Value").text().set(F.Escape(headerValues[i]).c_str());
    }
    pugi::xml_node params = list.append_child("Params");
    for (size_t i = 0; i < paramKeys.size(); ++i) {
      pugi::xml_node item = params.append_child("Item");
      if (Kind == THttp::Get) {
        item.append_child("Key").text().set(F.Escape(paramKeys[i]).c_str());
        item.append_child("Value").text().set(F.Escape(paramValues[i]).c_str());
      } else {
        item.text().set(F.Escape(paramValues[i]).c_str());  // a body line; its key is not sent
      }
    }
  };
  std::vector<kovel::TNameValue> attrs;
  if (Kind != THttp::Get) attrs.emplace_back("use_put_method", YesNo(Kind == THttp::Put));
  attrs.emplace_back("plain_text_result", "yes");
  const char* command = Kind == THttp::Get ? "URLRequest" : "URLPost";
  kovel::TSubReply r = F.Call("WEBPROXY", command,
                       {{"HTTPPort", std::to_string(port)}, {"ServiceHost", host}, {"ServicePath", path}}, attrs,
                       block);
  if (!r.Ok) throw std::runtime_error(std::string(command) + " failed, " + r.RawErrorText);
  std::string text = F.ReplyText(r, "PlainTextResult");
  return F.PushTrue(decode ? UCS2Decode(text) : text);
}

CASTRA_SCRIPT_FUNCTION(http_get) { return HttpCall(F, THttp::Get); }
CASTRA_SCRIPT_FUNCTION(http_post) { return HttpCall(F, THttp::Post); }
CASTRA_SCRIPT_FUNCTION(http_put) { return HttpCall(F, THttp::Put); }

}  // namespace

const std::vector<TScriptFunction>& ScriptNetworkFunctions() {
  static const std::vector<TScriptFunction> table = {
      {"tcp_send_data", &tcp_send_data}, {"tcp_send_recv_data", &tcp_send_recv_data},
      {"udp_send_data", &udp_send_data}, {"scratch_send", &scratch_send},
      {"http_get", &http_get},           {"http_post", &http_post},
      {"http_put", &http_put},
  };
  return table;
}

}  // namespace castra::script
