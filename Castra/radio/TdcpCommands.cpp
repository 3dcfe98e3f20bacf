/*
 * Runs text commands on remote radio devices by sending requests of the service's own class
 * through the module host, so that the commands build on one another. A distant command sends its
 * steps as SafeTDCPCommand requests, which repeat RequestTDCPCommand, which resolves the name to a
 * serial number and calls TransmitData. When a reply is wanted, S.Exchange supplies the tag and
 * waits for it. A handler raises on failure, and the layer above sees that as a reply whose Ok is
 * false.
 */
#include "Castra/radio/TdcpCommands.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "Castra/core/ModuleHost.h"
#include "Castra/radio/ATParams.h"
#include "Castra/script/LuaSessionPool.h"
#include "kovel/IntText.h"
#include "kovel/KovelTools.h"

namespace castra::devices {

namespace {

// The search resumes behind the inserted text, so With may itself contain What. What must not be
// empty: an empty text is found at every position and the loop would not end.
std::string ReplaceAll(std::string Text, const std::string& What, const std::string& With) {
  for (std::size_t at = Text.find(What); at != std::string::npos; at = Text.find(What, at + With.size())) {
    Text.replace(at, What.size(), With);
  }
  return Text;
}

TModuleHost& HostOf(const TTdcpService& S) {
  if (S.Host == nullptr) throw std::runtime_error("no server to send the request to");
  return *S.Host;
}

// Copies the List block of an inner reply (an empty List when it has none).
void CopyList(const kovel::TSubReply& Inner, TReplyWriter& Reply) {
  pugi::xml_node list = Inner.Path("List");
  if (list) {
    Reply.CopyBlock(list);
  } else {
    Reply.Block("List");
  }
}

// The max_retry attribute of a SafeTDCPCommand: 2 when absent, a number
// outside 0 to kMaxTdcpRetry read as its nearer bound, anything else that
// is no integer refused.
int MaxTdcpRetry(const TRequestView& Request) {
  const std::string text = Request.Attr("max_retry");
  if (text.empty()) return 2;
  std::int64_t v = 0;
  if (kovel::ReadInt(text, kovel::TIntGrammar::Trimmed, 0, kMaxTdcpRetry, v) == kovel::TIntRead::NotInteger) {
    throw std::runtime_error(kovel::NotIntegerText(text));
  }
  return static_cast<int>(v);
}

}  // namespace

void TdcpRequestCommand(const TTdcpService& S, const TRequestView& Request, TReplyWriter& Reply) {
  TModuleHost& host = HostOf(S);
  const std::string name = Request.Raw("NodeIdentifierOrRemoteAddress");
  const std::string command = Request.Raw("TDCPCommand");
  const bool noResult = Request.Option("no_result");
  const bool dump = Request.Option("frame_log_dump");

  kovel::TSubReply found = host.Call(kovel::TSubRequest(S.Class, "FindSerialNumberByName")
                          .Elem("NodeIdentifierOrRemoteAddress", kovel::XmtReplaceXMLText(name, true)));
  if (!found.Ok) throw std::runtime_error("FindSerialNumberByName failed, " + found.Failure());
  const std::string serial = found.Node("SerialNumber");

  // Raising here also ends a waiting exchange: Request clears its keys and passes the failure on.
  auto transmit = [&](const std::string& Text) {
    kovel::TSubReply r = host.Call(kovel::TSubRequest(S.Class, "TransmitData")
                        .Flag("frame_log_dump", dump)
                        .Elem("RemoteAddress", serial)
                        .Elem("RFData", Text, {{"encode", "ascii"}}));
    if (!r.Ok) throw std::runtime_error("TransmitData failed, " + r.Failure());
  };

  // The text goes out with a bare "$$$" in place of a tag, so no reply can be matched to it and
  // S.Exchange may be null.
  if (noResult || serial == kBroadcastSerial) {
    transmit("$$$," + command);
    Reply.Success();
    Reply.Node("DestinationAddress64", serial);
    return;
  }
  if (S.Exchange == nullptr) throw std::runtime_error("TDCP is not available");
  TTdcpExchange::TResult r = S.Exchange->Request([&](const std::string& Tag) {
    // With command "tx,0002,$PREFIX$,abc" and tag $$$00042 the text sent is
    // "$$$,tx,0002,$$$00042,abc". Without the marker the tag leads, as in "$$$00042,abc".
    if (command.find("$PREFIX$") != std::string::npos) {
      transmit("$$$," + ReplaceAll(command, "$PREFIX$", Tag));
    } else {
      transmit(Tag + "," + command);
    }
  });
  if (!r.Answered) {
    if (S.Log) S.Log("RequestTDCPCommand:*ERROR* TDCP reply timeout, key = TDCP_STORE_REPLY_" + r.Tag);
    throw std::runtime_error("could not receive the TDCP reply");
  }
  if (r.Fields.empty()) throw std::runtime_error("TDCP reply was incorrect");
  Reply.Success();
  Reply.Node("DestinationAddress64", serial);
  TXmlElement records = Reply.Block("List").Add("Records");
  for (const std::string& f : r.Fields) records.Add("I", f);
}

void TdcpSafeCommand(const TTdcpService& S, const TRequestView& Request, TReplyWriter& Reply) {
  TModuleHost& host = HostOf(S);
  const int maxRetry = MaxTdcpRetry(Request);
  // Built once and sent unchanged at each attempt; the tag is not part of it, as the inner command
  // draws a new one every time it awaits a reply.
  kovel::TSubRequest call(S.Class, "RequestTDCPCommand");
  call.Flag("no_result", Request.Option("no_result"))
      .Flag("frame_log_dump", Request.Option("frame_log_dump"))
      .Elem("NodeIdentifierOrRemoteAddress", Request.Raw("NodeIdentifierOrRemoteAddress"))
      .Elem("TDCPCommand", Request.Raw("TDCPCommand"));
  const bool exclusive = Request.Option("exclusive");
  kovel::TSubReply last;
  const bool ok = RetryBounded(
      maxRetry, 0,
      [&] {
        // The lock is taken per attempt, not around the whole loop, so other holders can get in
        // between retries. The reply lands in last, which outlives the loop because the successful
        // one is read after it.
        if (exclusive && S.Exclusive) {
          S.Exclusive([&] { last = host.Call(call); });
        } else {
          last = host.Call(call);
        }
        return last.Ok;
      },
      [&](int Count) {
        if (S.Log) S.Log("SafeTDCPCommand:*WARNING* RequestTDCPCommand retry#" + std::to_string(Count));
      },
      // A script run that asked and has been killed waits for no retry.
      [] { return ScriptRunKilled(); });
  // ok is tested first, so an answer that did arrive is still replied when the run has been killed
  // meanwhile.
  if (!ok && ScriptRunKilled()) throw std::runtime_error("retries ended, the script run was killed");
  if (!ok) throw std::runtime_error("max retry count was exceeded");
  Reply.Success();
  Reply.Node("DestinationAddress64", last.Node("DestinationAddress64"));
  CopyList(last, Reply);
}

// Address1 is the router, to which every text is sent; Address2 and Address3 are reached by relay
// commands nested in that text. With a relay the order is: set the reply prefix on the last
// device, pause, send the command and await its answer, clear the prefix. Addresses are resolved
// before the first command goes out, so an unknown one fails with none sent.
void TdcpDistantCommand(const TTdcpService& S, const TRequestView& Request, TReplyWriter& Reply) {
  TModuleHost& host = HostOf(S);
  const std::string c = Request.Raw("TDCPCommand");
  const std::string address[3] = {Request.Raw("Address1"), Request.Raw("Address2"), Request.Raw("Address3")};
  const bool noResult = Request.Option("no_result");
  const std::string delayText = Request.Attr("delay");
  const int delay = static_cast<int>(
      TRequestView::ParseInt(delayText.empty() ? "500" : delayText, 0, 60000, "delay"));
  if (c.empty()) throw std::runtime_error("command null");
  if (address[0].empty()) throw std::runtime_error("neither the router nor the target are specified");

  // An empty name asks for the server's own serial number; its 16-bit address ends the way back in
  // the reply prefix.
  kovel::TSubReply self = host.Call(kovel::TSubRequest(S.Class, "FindSerialNumberByName").Elem("NodeIdentifierOrRemoteAddress", ""));
  if (!self.Ok) throw std::runtime_error("can not get server serial");
  kovel::TSubReply selfDevice =
      host.Call(kovel::TSubRequest(S.Class, "FindDevice").Elem("NodeIdentifierOrRemoteAddress", self.Node("SerialNumber")));
  if (!selfDevice.Ok) throw std::runtime_error("can not get the 16bit-address for the server");
  const std::string s16 = selfDevice.Node("Address16");

  std::string a16[3], serial[3];
  for (int i = 0; i < 3; i++) {
    if (address[i].empty()) continue;
    kovel::TSubReply d = host.Call(kovel::TSubRequest(S.Class, "FindDevice").Elem("NodeIdentifierOrRemoteAddress", address[i]));
    if (!d.Ok) throw std::runtime_error("can not get the 16bit-address for Address" + std::to_string(i + 1));
    a16[i] = d.Node("Address16");
    serial[i] = d.Node("SerialNumber");
  }

  std::string destination, prefix, main, clear, plain;
  const bool has2 = !address[1].empty(), has3 = !address[2].empty();
  // With 16-bit addresses 0001, 0002 and 0003, server 0000 and command abc, prefix is
  // "tx,0002,$$$,tx,0003,$$$,rp,$$$,tx,0001,$$$,tx,0000" and main is
  // "tx,0002,$$$,tx,0003,$PREFIX$,abc". The marker stands at the last hop, so the tag reaches the
  // device that runs the command; plain has "$$$" there because no reply is awaited.
  if (has2 && has3) {
    destination = serial[2];
    prefix = "tx," + a16[1] + ",$$$,tx," + a16[2] + ",$$$,rp,$$$,tx," + a16[0] + ",$$$,tx," + s16;
    main = "tx," + a16[1] + ",$$$,tx," + a16[2] + ",$PREFIX$," + c;
    clear = "tx," + a16[1] + ",$$$,tx," + a16[2] + ",$$$,rp,0";
    plain = "tx," + a16[1] + ",$$$,tx," + a16[2] + ",$$$," + c;
  } else if (has2) {
    destination = serial[1];
    prefix = "tx," + a16[1] + ",$$$,rp,$$$,tx," + s16;
    main = "tx," + a16[1] + ",$PREFIX$," + c;
    clear = "tx," + a16[1] + ",$$$,rp,0";
    plain = "tx," + a16[1] + ",$$$," + c;
  } else {
    // The router alone, or a third address without a second: the command
    // goes to the router as it is.
    destination = has3 ? std::string() : serial[0];
    main = plain = c;
  }

  // Returns the reply without raising, so that each caller can decide what a failure means; a
  // failed clear is treated differently from the rest.
  auto send = [&](const std::string& Command, bool AwaitReply) {
    return host.Call(kovel::TSubRequest(S.Class, "SafeTDCPCommand")
        .Flag("no_result", !AwaitReply)
        .Attr("frame_log_dump", "no")
        .Attr("max_retry", "2")
        .Attr("exclusive", "yes")
        .Elem("NodeIdentifierOrRemoteAddress", address[0])
        .Elem("TDCPCommand", Command));
  };

  if (noResult) {
    if (!send(plain, false).Ok) throw std::runtime_error("apply remote command failed, command = " + plain);
    Reply.Success();
    Reply.Node("DestinationAddress64", destination);
    return;
  }
  // The prefix is sent with no_result, so no TDCP reply confirms it; the pause is what separates
  // it from the command that relies on it.
  if (!prefix.empty()) {
    if (!send(prefix, false).Ok) throw std::runtime_error("set reply_prefix failed, command = " + prefix);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  kovel::TSubReply answer = send(main, true);
  if (!answer.Ok) throw std::runtime_error("apply remote command failed, command = " + main);
  Reply.Success();
  Reply.Node("DestinationAddress64", destination);
  CopyList(answer, Reply);
  // clear is filled in the same branches as prefix, so a command to the router alone skips this
  // step.
  if (!clear.empty() && !send(clear, false).Ok) {
    const std::string text = "set reply_prefix failed, command = " + clear;
    if (S.Log) S.Log("DistantTDCPCommand:*EXCEPTION* " + text);
    Reply.Fail(text);
  }
}

}  // namespace castra::devices
