/*
 * Turns one named AT command into an inner request of the service's own class and shapes its
 * answer into the reply. Run validates first, then builds the call, sends it with retries and
 * picks the reply by the table entry's Read kind. UserATCommand skips the table and passes its
 * texts through raw. Refusals are raised as exceptions, and nothing is written to the reply before
 * the inner call has succeeded.
 */
#include "Castra/radio/NamedATCommand.h"

#include <stdexcept>

#include "Castra/core/ModuleHost.h"

namespace castra::devices {

namespace {

void Run(const TNamedATService& S, const TRequestView& Request, TReplyWriter& Reply) {
  if (S.Host == nullptr) throw std::runtime_error("no server to send the request to");
  const std::string command = Request.Command();
  const std::string remote = Request.Text("RemoteAddress");
  // Only the length is tested; the characters go on unchecked by this function to S.Destination.
  if (!remote.empty() && remote.size() != 16 && !(S.ShortRemote && remote.size() == 4)) {
    throw std::runtime_error("RemoteAddress format error");
  }
  const bool user = command == "UserATCommand";
  // Stays nullptr for UserATCommand, so code shared by both paths must test it; the switch at the
  // end is reached only after the user branch has returned.
  const TATParam* param = nullptr;
  std::string atName;
  TATValue value;
  if (user) {
    atName = Request.Raw("ATCommand");
    value.Text = Request.Raw("ParameterValue");
    value.Encode = Request.ElementAttr("ParameterValue", "encode");
  } else {
    param = FindATParam(S.Table, S.Count, command);
    if (param == nullptr) throw std::runtime_error("AT command(" + command + ") not found");
    if (param->Is(kATRemoteOnly) && remote.empty()) throw std::runtime_error("remote only");
    atName = command;
    value = ATWriteValue(*param, Request);
    // An empty value would go out as a query, so it is refused before anything is sent.
    if (param->Is(kATWriteOnly) && value.Text.empty()) throw std::runtime_error("write only");
  }

  kovel::TSubRequest call(S.Class, remote.empty() ? "RequestATCommand" : "RequestRemoteATCommand");
  if (user && S.UserPassesFlags) {
    // A flag that is missing or empty in the request is left off the inner call altogether.
    for (const char* flag : {"frame_log_dump", "ignore_timeout", "no_result"}) {
      const std::string v = Request.Attr(flag);
      if (!v.empty()) call.Attr(flag, v);
    }
  } else {
    call.Attr("frame_log_dump", "no");
    if (param != nullptr && param->Is(kATNoResult)) call.Attr("no_result", "yes");
    if (param != nullptr && param->Is(kATIgnoreTimeout)) call.Attr("ignore_timeout", "yes");
  }
  call.Elem("FrameID", "01");
  if (!remote.empty()) {
    const std::string option = Request.Text("CommandOption");
    call.Elem("CommandOption", option.empty() ? "02" : option);
  }
  call.Elem("ATCommand", atName)
      .Elem("ParameterValue", value.Text, {{"encode", value.Encode}})
      .Elem("MessageBackup", Request.Raw("MessageBackup"));
  // A service that accepts remote addresses must set Destination: unlike Log and Special, it is
  // called without a test.
  if (!remote.empty()) S.Destination(remote, call);

  // Declared outside the lambda so that the answer of the last attempt is still there to build the
  // reply from.
  kovel::TSubReply inner;
  const bool ok = RetryBounded(
      S.MaxRetry, 1500,
      [&] {
        inner = S.Host->Call(call);
        return inner.Ok;
      },
      [&](int Count) {
        if (S.Log) S.Log("SpecificATCommands:*WARNING* ATCommand(" + atName + ") retry#" + std::to_string(Count));
      });
  if (!ok) {
    throw std::runtime_error("ATCommand(" + atName + ") failed" +
                             (S.MaxRetry <= 0 ? std::string(".") : std::string(", max retry count was exceeded")));
  }
  const bool isRemote = !remote.empty();
  const std::string frameHex = inner.Node("FrameData");
  // The answer refers to inner instead of copying it, so a Special handler must not keep it after
  // returning.
  const TATAnswer answer{inner, ATAnswerData(frameHex, isRemote), isRemote, !value.Text.empty()};

  if (user) {
    Reply.Success();
    Reply.Node("FrameData", frameHex);
    Reply.Node("CommandData", answer.Data);
    if (pugi::xml_node list = inner.Path("List")) {
      Reply.CopyBlock(list);
    } else {
      // The reply carries a List element either way, empty when the inner answer has none.
      Reply.Block("List");
    }
    return;
  }
  switch (param->Read) {
    case TATRead::Fails:
      throw std::runtime_error("AT command(" + command + ") failed");
    case TATRead::Special:
      if (!S.Special) throw std::runtime_error("AT command(" + command + ") failed");
      S.Special(*param, answer, Reply);
      return;
    case TATRead::None:
      Reply.Success();
      return;
    default:
      if (answer.Written) {
        Reply.Success();
        return;
      }
      // Converted before Success is written, so a conversion that raises leaves no Success in the
      // reply.
      const std::string text = ATReadValue(param->Read, answer.Data);
      Reply.Success();
      Reply.Node(param->ReplyElement(), text);
      return;
  }
}

}  // namespace

void RunNamedATCommand(const TNamedATService& S, const TRequestView& Request, TReplyWriter& Reply) {
  Run(S, Request, Reply);
}

}  // namespace castra::devices
