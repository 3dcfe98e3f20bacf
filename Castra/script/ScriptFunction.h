// The frame every script function is written in.
//
// A script function is a C function registered under its name in each
// pooled state. It is written as a body that takes a TScriptCallFrame:
//
//   CASTRA_SCRIPT_FUNCTION(get_shared_data) {
//     F.ExpectCount(1, 2);                          // else the run ends
//     std::string key = F.Text(1);                  // UTF-8, every character
//     bool del = F.Given(2) && F.Flag(2);
//     kovel::TSubReply r = F.Call(kovel::TSubRequest("SESSION", "GetGlobalParam")
//                              .Elem("Key", F.Escape(key))
//                              .Flag("after_delete", del));
//     if (!r.Ok) return F.FailedCall(r);            // logs name:*ERROR*, false
//     return F.PushTrue(F.ReplyText(r, "Value"));   // true, value
//   }
//
// and registered with one line in its family's table
// ({"get_shared_data", &get_shared_data}).
//
// What the frame does around the body:
// - EScriptRunEnd (ExpectCount, or raised by the body before its work)
//   ends the script run with its text; the script cannot catch it.
// - Any other std::exception is the function's trap: it is logged as the
//   function's name, ":*EXCEPTION* " and the message, and the script gets
//   false, or true alone once the body has called BeginResults.
// - A Lua error raised by the body passes to the script as usual.
// - When the body returns, a kill that arrived meanwhile ends the run.
//
// Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "Castra/core/ModuleHost.h"
#include "Castra/script/LuaApi.h"
#include "Castra/script/LuaSessionPool.h"
#include "Castra/script/ScriptErrors.h"

namespace castra::script {

class TScriptCallFrame {
 public:
  TScriptCallFrame(lua_State* L, const char* Name);
  TScriptCallFrame(const TScriptCallFrame&) = delete;
  TScriptCallFrame& operator=(const TScriptCallFrame&) = delete;

  lua_State* L() const { return FL; }
  const char* Name() const { return FName; }

  // --- arguments ---
  // The number of arguments. Position i counts from 1; an explicit nil is
  // a given argument.
  int Count() const { return FCount; }
  bool Given(int i) const { return i >= 1 && i <= FCount; }
  // Raise EScriptRunEnd "incorrect argument (<Name>)" (or Shown in place
  // of the name) unless the count fits.
  void ExpectCount(int N) const;
  void ExpectCount(int Min, int Max) const;
  [[noreturn]] void CountError(std::string_view Shown = {}) const;

  // A text: a string, or a number in the library's text form; anything
  // else is ""; the text ends at its first NUL byte. Every character is
  // kept, one Shift_JIS lacks too (a request carries it as a character
  // reference where it travels in Shift_JIS); bytes that are no character
  // become '?' (WellFormedText).
  std::string Text(int i) const;
  // Text for the keys, channels, prefixes and strings of the functions
  // that reach other servers: a text that is not valid UTF-8 raises
  // ELUASessionCtrlError "invalid UTF-8 text", so the call fails before
  // any request instead of sending a text nobody wrote.
  std::string CheckedText(int i) const;
  // Text for the device functions: a text that is not valid UTF-8 reads
  // as "" (the service then refuses it as empty), never with '?' in it.
  std::string StrictText(int i) const;
  // The text with all its bytes, NULs included (byte-oriented functions,
  // identifiers).
  std::string Raw(int i) const;
  // The text unconverted, ending at its first NUL byte (texts a function
  // takes as they are: names, units, tokens).
  std::string Plain(int i) const;
  // A number or numeric string as a 32-bit integer, else 0: truncated
  // toward zero and wrapped modulo 2^32 (4294967295 reads as -1); a value
  // that is not finite reads as 0.
  int32_t Int(int i) const;
  // A number or numeric string, else 0.
  double Number(int i) const;
  // false for nil and false, true for anything else (0 and "" included).
  bool Flag(int i) const;
  // The pairs of the table at position i, in traversal order; keys and
  // values must be strings or numbers; both read as Text reads them (as
  // StrictText reads them when Strict). Raises ELUASessionCtrlError
  // "ParseParamTable:incorrect params" (no such position),
  // "ParseParamTable:incorrect \"key\" type" or
  // "ParseParamTable:incorrect \"value\" type".
  void ParamTable(int i, std::vector<std::string>& Keys, std::vector<std::string>& Values,
                  bool Strict = false) const;

  // --- the run and the server ---
  // The record of the state the function runs in.
  TLUASessionItem& Item() const { return FItem; }
  // The server hosting the pool (nullptr when there is none).
  TModuleHost* Host() const { return FItem.Pool().Host(); }
  // Sleeps up to Ms; false when the run was killed meanwhile.
  bool Sleep(long long Ms) const { return FItem.Sleep(Ms); }

  // --- requests to the server's own services, in-process ---
  // The protocol's text escaping for values put into requests.
  static std::string Escape(std::string_view Text);
  // Sends Request to this server on the calling thread. Never raises.
  kovel::TSubReply Call(const kovel::TSubRequest& Request) const;
  // Builds Class/Command with the Command attributes Attrs and the Request
  // elements Elements (in order; values as given, so escape what needs
  // it); Payload, when given, adds blocks to the Message element. Sends it
  // as above. Never raises.
  kovel::TSubReply Call(const std::string& Class, const std::string& Command,
                 const std::vector<kovel::TNameValue>& Elements = {},
                 const std::vector<kovel::TNameValue>& Attrs = {},
                 const std::function<void(pugi::xml_node Message)>& Payload = {}) const;

  // --- requests to a named server ---
  // True for the names this server answers itself: "localhost" in any
  // letter case, "127.0.0.1", this machine's name and the address its
  // listener is bound to.
  bool IsOwnHost(const std::string& HostName) const;
  // Sends Request to the server on HostName: this server in-process, as
  // Call; any other over TCP, one enciphered exchange at this server's
  // port number, with the UTF-8 message command (Utf8) or the single-byte
  // one. A kill of the run (or the server's stop) aborts the connection
  // and the call fails at once ("call aborted"). Never raises.
  kovel::TSubReply CallOn(const std::string& HostName, const kovel::TSubRequest& Request, bool Utf8 = true) const;
  // The request built as Call builds it, sent as above.
  kovel::TSubReply CallOn(const std::string& HostName, const std::string& Class, const std::string& Command,
                   const std::vector<kovel::TNameValue>& Elements = {}, const std::vector<kovel::TNameValue>& Attrs = {},
                   const std::function<void(pugi::xml_node Message)>& Payload = {}, bool Utf8 = true) const;
  // Builds Class/Command as Call does and hands it to Send; a request that
  // does not build (a name that would not parse) fails with the builder's
  // text and is not sent. What Send raises passes on.
  static kovel::TSubReply Built(const std::string& Class, const std::string& Command,
                         const std::vector<kovel::TNameValue>& Elements, const std::vector<kovel::TNameValue>& Attrs,
                         const std::function<void(pugi::xml_node Message)>& Payload,
                         const std::function<kovel::TSubReply(const kovel::TSubRequest&)>& Send);
  // A text of a reply as a script gets it: the protocol's escaping undone,
  // every character kept (WellFormedText).
  static std::string FromReply(std::string_view Text);
  // Reply/<Name> of a reply, as FromReply gives it.
  static std::string ReplyText(const kovel::TSubReply& Reply, std::string_view Name);
  // The texts of the children of Message/List/Records, as FromReply gives
  // them; empty when the reply has no such block.
  static std::vector<std::string> ReplyList(const kovel::TSubReply& Reply);
  // A copy of the reply document, for functions that read more of it.
  static void ReplyDocument(const kovel::TSubReply& Reply, pugi::xml_document& Doc);

  // --- results ---
  // From here on a failure answers true alone instead of false.
  void BeginResults() { FResultsBegun = true; }
  // A failure answers false even after BeginResults: for the functions
  // that reach other servers, whose callers cannot tell a true alone from
  // a whole answer.
  void FalseOnAnyFailure() { FFalseOnAnyFailure = true; }
  int PushTrue();
  int PushTrue(const std::string& Value);
  int PushFalse();
  // A failed call: logs "<Name>:*ERROR* " and its error text as the
  // reply carried it, answers false.
  int FailedCall(const kovel::TSubReply& Reply) const;
  void PushText(const std::string& Value) const;
  void PushInt(int64_t Value) const;
  void PushNumber(double Value) const;
  void PushBool(bool Value) const;
  // A new table holding Items at 1..n.
  void PushList(const std::vector<std::string>& Items) const;
  // The answer of a list request: true and the items of its reply
  // (ReplyList); a failed call raises ELUASessionCtrlError "<Command>
  // failed, " and its error text as the reply carried it, for the trap to
  // log.
  int ListReply(const kovel::TSubReply& Reply, std::string_view Command);
  // A new table of key -> value (a later key replaces an earlier one).
  void PushRecord(const std::vector<std::pair<std::string, std::string>>& Fields) const;

  // --- logging, under "LUASessionPool" ---
  void Log(const std::string& Text) const;
  void LogError(const std::string& Text) const;      // "<Name>:*ERROR* <Text>"
  void LogException(const std::string& Text) const;  // "<Name>:*EXCEPTION* <Text>"

 private:
  friend int RunScriptFunction(lua_State* L, const char* Name, int (*Body)(TScriptCallFrame&));
  // The answer of a trapped failure: the pushed results dropped, then
  // false, or true once results had begun.
  int Recover();

  lua_State* FL;
  const char* FName;
  int FCount;
  TLUASessionItem& FItem;
  bool FResultsBegun = false;
  bool FFalseOnAnyFailure = false;
};

using TScriptBody = int (*)(TScriptCallFrame&);

// Runs Body in the frame; what every registered function calls.
int RunScriptFunction(lua_State* L, const char* Name, TScriptBody Body);

// A number as a 32-bit two's complement integer: truncated toward zero and
// wrapped modulo 2^32; 0 for a value that is not finite.
int32_t WrapInt32(double Value);

}  // namespace castra::script

// Declares the C function `name` registered as "name" and opens its body,
// which sees the frame as F.
#define CASTRA_SCRIPT_FUNCTION(name)                                       \
  static int name##_body(::castra::script::TScriptCallFrame& F);           \
  int name(lua_State* L) {                                                 \
    return ::castra::script::RunScriptFunction(L, #name, &name##_body);    \
  }                                                                        \
  static int name##_body(::castra::script::TScriptCallFrame& F)
