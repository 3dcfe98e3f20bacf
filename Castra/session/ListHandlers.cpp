// SESSION handlers of the string lists: the emulated lists kept as keys of
// the global or a session's store, and the channel lists.

#include "Castra/session/ChannelStringList.h"
#include "Castra/session/DecimalText.h"
#include "Castra/session/EmulatedStringList.h"
#include "Castra/session/SessionRequests.h"
#include "Castra/session/UserSessionMod.h"
#include "kovel/KovelTools.h"
#include "kovel/NamedLockGuard.h"

namespace castra {

namespace {

std::string Enc(const std::string& s) { return kovel::XmtReplaceXMLText(s, true); }
std::string Dec(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

// The payload block List/Records with one Item per text, at most Max.
void RecordsBlock(TReplyWriter& Reply, const kovel::Lines& Texts, size_t Max = std::string::npos) {
  // Records is added before the loop, so an empty list still gives the block, with no Item in it.
  TXmlElement records = Reply.Block("List").Add("Records");
  for (size_t i = 0; i < Texts.size() && i < Max; ++i) records.Add("Item", Texts[i]);
}

// An option that must be a decimal integer when given. A bad one fails the
// request as a whole: no reply, the transport reports the failure.
int32_t NumberOption(const TRequestView& Request, const char* Name, int32_t Default) {
  // An empty option counts as not given: limit="" yields the default 0 and does not fail.
  std::string text = Request.Attr(Name);
  if (text.empty()) return Default;
  try {
    return StrToInt32(text);
  } catch (const EConvertError& e) {
    throw ETransportFault(e.what());
  }
}

// EChannelStringList also carries "invalid params", so the message is what tells a missing channel
// apart. Changing that text where it is raised would turn the tolerated case into a failed
// request.
bool ChannelMissing(const EChannelStringList& e) { return std::string(e.what()) == "channel not found"; }

}  // namespace

// The global store, one locked step per call.
class TGlobalStoreAccess : public TParamAccess {
 public:
  explicit TGlobalStoreAccess(TUserSessionMod& Mod) : FMod(Mod) {}
  std::string Get(const std::string& Key, bool AfterDelete) override {
    return FMod.DX_GetGlobalParam(Key, AfterDelete);
  }
  void Set(const std::string& Key, const std::string& Value) override { FMod.DX_SetGlobalParam(Key, Value); }
  std::string Inc(const std::string& Key) override { return FMod.DX_IncGlobalParam(Key); }
  void RemoveKeys(const std::function<bool(const std::string&)>& Pred) override { FMod.RemoveGlobalKeys(Pred); }

 private:
  TUserSessionMod& FMod;
};

// One session's store, each step a request of its own to this server.
class TSessionStoreAccess : public TParamAccess {
 public:
  TSessionStoreAccess(TUserSessionMod& Mod, std::string Token) : FMod(Mod), FToken(std::move(Token)) {}
  std::string Get(const std::string& Key, bool AfterDelete) override {
    return GetSessionParam(FMod.Host(), FToken, Key, AfterDelete);
  }
  void Set(const std::string& Key, const std::string& Value) override {
    SetSessionParam(FMod.Host(), FToken, Key, Value);
  }
  std::string Inc(const std::string& Key) override { return IncSessionParam(FMod.Host(), FToken, Key); }
  // The request commands clear by prefix only; the exact keys of one list
  // are removed here in one step.
  void RemoveKeys(const std::function<bool(const std::string&)>& Pred) override {
    // Both failures get one text, so a caller of the list sees the same error whether the session
    // step or the named lock failed. Other exceptions pass through unchanged.
    try {
      FMod.RemoveSessionKeys(FToken, Pred);
    } catch (const EUserSessionError&) {
      throw EUserSessionError("ClearSessionParams failed");
    } catch (const kovel::ENamedLockError&) {
      throw EUserSessionError("ClearSessionParams failed");
    }
  }

 private:
  TUserSessionMod& FMod;
  std::string FToken;
};

// Splits the command into a verb and a scope, checks the parameters, picks the store for that
// scope and lets TEmulatedStringList work on it. The reply is written last, so an operation that
// throws leaves no success behind.
void TUserSessionMod::ParamStringList(const TRequestView& Request, TReplyWriter& Reply) {
  std::string cmd = Request.Command();
  std::string token = Request.Raw("SessionToken");
  std::string channel = Dec(Request.Raw("Channel"));
  std::string str = Dec(Request.Raw("String"));

  bool global = false;
  std::string op;
  for (const char* scope : {"Global", "Session"}) {
    for (const char* name : {"Add", "Append", "Remove", "Get", "Clear"}) {
      // Tries the ten verb and scope pairs: "GetSessionStringList" matches Get with Session,
      // giving op "Get" and global false. No match leaves op empty, which means an unknown
      // command.
      if (cmd == std::string(name) + scope + "StringList") {
        global = std::string(scope) == "Global";
        op = name;
      }
    }
  }
  if (op.empty()) throw EUserSessionError("command not found");
  bool needsString = op == "Add" || op == "Remove";
  // The token matters for the session scope alone, and String for Add and Remove alone; Append
  // brings its texts in List/Records.
  if ((!global && token.empty()) || channel.empty() || (needsString && str.empty())) {
    throw EUserSessionError("parameter null");
  }

  std::unique_ptr<TParamAccess> store;
  if (global) {
    store = std::make_unique<TGlobalStoreAccess>(*this);
  } else {
    store = std::make_unique<TSessionStoreAccess>(*this, token);
  }
  // The list keeps a reference to the store, so store must be declared before it and outlive it.
  TEmulatedStringList list(*store, channel);
  kovel::Lines items;
  if (op == "Add") {
    list.Add(str, Request.Option("unique_only"));
  } else if (op == "Append") {
    kovel::Lines texts;
    for (const auto& t : Request.List("List/Records")) texts.push_back(Dec(t));
    list.Append(texts, Request.Option("before_delete"));
  } else if (op == "Remove") {
    list.Remove(str);
  } else if (op == "Get") {
    // Append and Add stored the texts decoded, so they are encoded again for the reply.
    for (const auto& t : list.Get(Request.Option("after_delete"))) items.push_back(Enc(t));
  } else {
    list.Clear();
  }
  Reply.Success();
  if (op == "Get") RecordsBlock(Reply, items);
}

// Serves the channel lists held in memory. Each command takes the store lock for its work on
// FMyChannelStrList and leaves what the reply needs in rows or replyValue; the lock ends with the
// branch, and the reply is built from those copies afterwards.
void TUserSessionMod::ParamStringListEx(const TRequestView& Request, TReplyWriter& Reply) {
  // Both numbers are read ahead of the sender check and the command test, so a malformed one fails
  // even a command that has no use for it.
  int32_t maxList = NumberOption(Request, "maxlist", 50);
  int32_t limit = NumberOption(Request, "limit", 0);
  std::string cmd = Request.Command();
  // Channel texts are kept as they arrive and sent back the same way.
  std::string channel = Request.Raw("Channel");
  std::string str = Request.Raw("String");
  CheckSender(Request);
  auto need = [](bool present) {
    if (!present) throw EUserSessionError("parameter null");
  };
  // A negative maxlist becomes 0 before the cast, which would otherwise turn -1 into a huge limit.
  // With 0 no row is sent.
  size_t rowsMax = maxList < 0 ? 0 : static_cast<size_t>(maxList);
  kovel::Lines rows;
  bool listing = false;
  bool breakList = false;
  std::string replyNode, replyValue;

  if (cmd == "AddGlobalStringListEx") {
    need(!channel.empty() && !str.empty());
    TStoreLock lock(*this);
    FMyChannelStrList->Add(channel, str, limit, Request.Option("unique_only"));
  } else if (cmd == "AppendGlobalStringListEx") {
    need(!channel.empty());
    kovel::Lines texts;
    for (auto& t : Request.List("List/Records")) {
      if (!t.empty()) texts.push_back(std::move(t));
    }
    TStoreLock lock(*this);
    FMyChannelStrList->Append(channel, texts, Request.Option("before_delete"));
  } else if (cmd == "GetGlobalStringListEx") {
    need(!channel.empty());
    // A read with after_delete takes only the strings its reply carries; a
    // list cut at maxlist keeps the rest for the next read.
    {
      TStoreLock lock(*this);
      try {
        // Count and Get share one lock, so the flag fits the rows. With 70 strings and maxlist 50,
        // 50 are returned, BreakList is set, and after_delete leaves 20; with exactly 50 strings
        // it is not set. Count gives -1 for a missing channel, which must not reach the cast.
        const int32_t total = FMyChannelStrList->Count(channel);
        breakList = total >= 0 && static_cast<size_t>(total) > rowsMax;
        rows = FMyChannelStrList->Get(channel, Request.Option("after_delete"), rowsMax);
      } catch (const EChannelStringList& e) {
        // A missing channel reads as an empty list; "invalid params" still goes up to the caller.
        if (!ChannelMissing(e)) throw;
      }
    }
    listing = true;
  } else if (cmd == "ListGlobalStringListEx") {
    kovel::Lines names;
    {
      TStoreLock lock(*this);
      names = FMyChannelStrList->List();
    }
    size_t examined = 0;
    for (const auto& name : names) {
      // maxlist bounds the names examined, not the matches: with 60 names and maxlist 50, the loop
      // stops before the 51st and sets BreakList, even if few rows were found.
      if (examined >= rowsMax) {
        breakList = true;
        break;
      }
      ++examined;
      if (channel.empty() || name.starts_with(channel)) rows.push_back(name);
    }
    listing = true;
  } else if (cmd == "ClearGlobalStringListEx") {
    need(!channel.empty());
    TStoreLock lock(*this);
    try {
      FMyChannelStrList->Clear(channel);
    } catch (const EChannelStringList& e) {
      // Clearing a channel that does not exist counts as success, so a Clear may be repeated.
      if (!ChannelMissing(e)) throw;
    }
  } else if (cmd == "RemoveGlobalStringListEx") {
    need(!channel.empty() && !str.empty());
    TStoreLock lock(*this);
    FMyChannelStrList->Remove(channel, str);
  } else if (cmd == "ShiftGlobalStringListEx" || cmd == "PopGlobalStringListEx") {
    need(!channel.empty());
    bool peek = Request.Option("peek_only");
    TStoreLock lock(*this);
    replyNode = "String";
    replyValue = cmd == "ShiftGlobalStringListEx" ? FMyChannelStrList->Shift(channel, peek)
                                                  : FMyChannelStrList->Pop(channel, peek);
  } else if (cmd == "CountGlobalStringListEx") {
    need(!channel.empty());
    TStoreLock lock(*this);
    replyNode = "Count";
    // A missing channel is reported as -1 and raises nothing.
    replyValue = std::to_string(FMyChannelStrList->Count(channel));
  } else if (cmd == "FindGlobalStringListEx") {
    need(!channel.empty() && !str.empty());
    TStoreLock lock(*this);
    replyNode = "Found";
    replyValue = FMyChannelStrList->Find(channel, str) ? "True" : "False";
  } else {
    throw EUserSessionError("command not found");
  }

  Reply.Success();
  if (!replyNode.empty()) Reply.Node(replyNode, replyValue);
  if (listing) {
    if (breakList) Reply.Node("BreakList", "True");
    RecordsBlock(Reply, rows, rowsMax);
  }
}

}  // namespace castra
