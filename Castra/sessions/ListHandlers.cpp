// SESSION handlers of the string lists: the emulated lists kept as keys of
// the global or a session's store, and the channel lists.

#include "Castra/sessions/ChannelStringList.h"
#include "Castra/sessions/DecimalText.h"
#include "Castra/sessions/EmulatedStringList.h"
#include "Castra/sessions/HandlerFrame.h"
#include "Castra/sessions/SessionRequests.h"
#include "Castra/sessions/UserSessionMod.h"
#include "kovel/KovelTools.h"

namespace castra {

namespace {

// Clients send and receive the texts of the emulated lists in encoded form, beneath the escaping
// of the XML itself. Dec is applied once on the way in and Enc once on the way out; XmlLine then
// adds the XML layer.
std::string Enc(const std::string& s) { return kovel::XmtReplaceXMLText(s, true); }
std::string Dec(const std::string& s) { return kovel::XmtReplaceXMLText(s, false); }

// The default Max puts no cap on the rows.
kovel::Lines ItemRows(const kovel::Lines& Texts, size_t Max = std::string::npos) {
  kovel::Lines rows;
  for (size_t i = 0; i < Texts.size() && i < Max; ++i) rows.push_back(XmlLine(6, "Item", Texts[i]));
  return rows;
}

// An option that must be a decimal integer when given; read before the
// reply exists, so a bad one fails the request as a whole.
int32_t NumberOption(const pugi::xml_document& Request, const char* Name, int32_t Default) {
  std::string text = CommandAttr(Request, Name);
  // An attribute that is present but empty counts as not given. Text such as "12x" raises
  // EConvertError.
  return text.empty() ? Default : StrToInt32(text);
}

// The match is on the message text, so rewording that message in the channel list would turn the
// tolerated cases of Get and Clear into failures.
bool ChannelMissing(const EChannelStringList& e) { return std::string(e.what()) == "channel not found"; }

}  // namespace

// The global store, one locked step per call.
class TGlobalStoreAccess : public TParamAccess {
 public:
  // The lock is taken and released inside each call, so another thread may change the store
  // between two steps of one list operation. The direct entry points also bypass the watch script.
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
    return GetSessionParam(FToken, Key, AfterDelete);
  }
  void Set(const std::string& Key, const std::string& Value) override { SetSessionParam(FToken, Key, Value); }
  std::string Inc(const std::string& Key) override { return IncSessionParam(FToken, Key); }
  // The request commands clear by prefix only; the exact keys of one list
  // are removed here in one step.
  void RemoveKeys(const std::function<bool(const std::string&)>& Pred) override {
    try {
      FMod.RemoveSessionKeys(FToken, Pred);
    } catch (const EUserSessionError&) {
      // The caller sees this one text whatever EUserSessionError the removal raised.
      throw EUserSessionError("ClearSessionParams failed");
    }
  }

 private:
  TUserSessionMod& FMod;
  std::string FToken;
};

// Serves ten commands, five operations on two scopes, by picking a store and running the same list
// code over it. It takes no lock itself, because the session store works through requests to this
// server and the lock must not be held across those.
bool TUserSessionMod::ParamStringList(pugi::xml_document& Request, kovel::Lines& Reply) {
  RunSessionHandler(Request, Reply, "ParamStringList", "ERR01001", [&] {
    std::string cmd = RequestText(Request, "Command");
    std::string token = RequestText(Request, "SessionToken");
    std::string channel = Dec(RequestText(Request, "Channel"));
    std::string str = Dec(RequestText(Request, "String"));

    bool global = false;
    std::string op;
    for (const char* scope : {"Global", "Session"}) {
      for (const char* name : {"Add", "Append", "Remove", "Get", "Clear"}) {
        // "AddGlobalStringList" matches as "Add" + "Global" + "StringList", which gives op "Add"
        // and global true. The comparison is exact, so different letter case leaves op empty.
        if (cmd == std::string(name) + scope + "StringList") {
          global = std::string(scope) == "Global";
          op = name;
        }
      }
    }
    if (op.empty()) throw EUserSessionError("command not found");
    bool needsString = op == "Add" || op == "Remove";
    // Global commands ignore a missing token, and Append, Get and Clear work without String.
    if ((!global && token.empty()) || channel.empty() || (needsString && str.empty())) {
      throw EUserSessionError("parameter null");
    }

    std::unique_ptr<TParamAccess> store;
    if (global) {
      store = std::make_unique<TGlobalStoreAccess>(*this);
    } else {
      store = std::make_unique<TSessionStoreAccess>(*this, token);
    }
    TEmulatedStringList list(*store, channel);
    kovel::Lines items;
    if (op == "Add") {
      list.Add(str, CommandOption(Request, "unique_only"));
    } else if (op == "Append") {
      kovel::Lines texts;
      // Empty records are passed on here, whereas AppendGlobalStringListEx drops them.
      for (const auto& t : PayloadRecords(Request)) texts.push_back(Dec(t));
      list.Append(texts, CommandOption(Request, "before_delete"));
    } else if (op == "Remove") {
      list.Remove(str);
    } else if (op == "Get") {
      for (const auto& t : list.Get(CommandOption(Request, "after_delete"))) items.push_back(Enc(t));
    } else {
      list.Clear();
    }
    // Set after the list work, so a failure above reaches the frame before any "Success" is
    // written.
    kovel::SetReplyResult(Reply, "Success", "", "");
    if (op == "Get") kovel::AppendXMLList(ListBlock("Records", ItemRows(items)), Reply);
  });
  return true;
}

// Runs one channel list command under a single hold of the lock, then builds the reply after the
// lock is released. Parameters are checked before the lock is taken, so a malformed request does
// not make others wait.
bool TUserSessionMod::ParamStringListEx(pugi::xml_document& Request, kovel::Lines& Reply) {
  int32_t maxList = NumberOption(Request, "maxlist", 50);
  int32_t limit = NumberOption(Request, "limit", 0);
  RunSessionHandler(Request, Reply, "ParamStringListEx", "ERR01001", [&] {
    std::string cmd = RequestText(Request, "Command");
    // Channel texts are kept as they arrive and sent back the same way.
    std::string channel = RequestText(Request, "Channel");
    std::string str = RequestText(Request, "String");
    CheckSender(Request);
    auto need = [](bool present) {
      if (!present) throw EUserSessionError("parameter null");
    };
    // A negative maxlist becomes 0: no rows are returned, and BreakList is set as soon as there is
    // anything to list.
    size_t rowsMax = maxList < 0 ? 0 : static_cast<size_t>(maxList);
    kovel::Lines rows;
    bool breakList = false;
    std::string replyNode, replyValue;

    if (cmd == "AddGlobalStringListEx") {
      need(!channel.empty() && !str.empty());
      TStoreLock lock(*this);
      FMyChannelStrList->Add(channel, str, limit, CommandOption(Request, "unique_only"));
    } else if (cmd == "AppendGlobalStringListEx") {
      need(!channel.empty());
      kovel::Lines texts;
      for (auto& t : PayloadRecords(Request)) {
        if (!t.empty()) texts.push_back(std::move(t));
      }
      // The payload is already unpacked at this point, which keeps the hold short.
      TStoreLock lock(*this);
      FMyChannelStrList->Append(channel, texts, CommandOption(Request, "before_delete"));
    } else if (cmd == "GetGlobalStringListEx") {
      need(!channel.empty());
      kovel::Lines texts;
      {
        TStoreLock lock(*this);
        try {
          texts = FMyChannelStrList->Get(channel, CommandOption(Request, "after_delete"));
        } catch (const EChannelStringList& e) {
          // A channel that does not exist reads as an empty list and the reply is "Success"; other
          // channel list errors still fail the request.
          if (!ChannelMissing(e)) throw;
        }
      }
      rows = ItemRows(texts, rowsMax);
      // With the default maxlist of 50, a channel of 60 texts gives 50 rows and BreakList, and one
      // of exactly 50 gives no BreakList.
      breakList = texts.size() > rowsMax;
    } else if (cmd == "ListGlobalStringListEx") {
      kovel::Lines names;
      {
        TStoreLock lock(*this);
        names = FMyChannelStrList->List();
      }
      size_t examined = 0;
      for (const auto& name : names) {
        // The cap counts names examined, not names that match. With maxlist 50 and 80 channels,
        // the first 50 names are compared with the prefix and BreakList is set even if none of
        // them matched.
        if (examined >= rowsMax) {
          breakList = true;
          break;
        }
        ++examined;
        // Channel acts as a prefix here, letter case counting, and an empty one selects every name
        // examined.
        if (channel.empty() || name.starts_with(channel)) rows.push_back(XmlLine(6, "Item", name));
      }
    } else if (cmd == "ClearGlobalStringListEx") {
      need(!channel.empty());
      TStoreLock lock(*this);
      try {
        FMyChannelStrList->Clear(channel);
      } catch (const EChannelStringList& e) {
        // Clearing a channel that is already gone succeeds. The commands below have no such catch,
        // so an error from the list makes them fail.
        if (!ChannelMissing(e)) throw;
      }
    } else if (cmd == "RemoveGlobalStringListEx") {
      need(!channel.empty() && !str.empty());
      TStoreLock lock(*this);
      FMyChannelStrList->Remove(channel, str);
    } else if (cmd == "ShiftGlobalStringListEx" || cmd == "PopGlobalStringListEx") {
      need(!channel.empty());
      bool peek = CommandOption(Request, "peek_only");
      TStoreLock lock(*this);
      replyNode = "String";
      replyValue = cmd == "ShiftGlobalStringListEx" ? FMyChannelStrList->Shift(channel, peek)
                                                    : FMyChannelStrList->Pop(channel, peek);
    } else if (cmd == "CountGlobalStringListEx") {
      need(!channel.empty());
      TStoreLock lock(*this);
      replyNode = "Count";
      replyValue = std::to_string(FMyChannelStrList->Count(channel));
    } else if (cmd == "FindGlobalStringListEx") {
      need(!channel.empty() && !str.empty());
      TStoreLock lock(*this);
      replyNode = "Found";
      replyValue = FMyChannelStrList->Find(channel, str) ? "True" : "False";
    } else {
      throw EUserSessionError("command not found");
    }

    kovel::SetReplyResult(Reply, "Success", "", "");
    // The test is on the node name, not the value, so an empty String is still sent as a node.
    // Commands that only change a list leave the name empty and answer with the result alone.
    if (!replyNode.empty()) kovel::AddReplyNode(replyNode, replyValue, Reply);
    if (cmd == "GetGlobalStringListEx" || cmd == "ListGlobalStringListEx") {
      if (breakList) kovel::AddReplyNode("BreakList", "True", Reply);
      kovel::AppendXMLList(ListBlock("Records", rows), Reply);
    }
  });
  return true;
}

}  // namespace castra
