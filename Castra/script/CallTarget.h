// Where a data call of the script functions goes: this server in-process
// (the local data functions) or a named server (their net twins), so that
// both kinds share the call shapes of StoreCalls.h and StringListCalls.h.
//
// The net twins differ from the local functions in four ways, all kept
// here: they check their own argument counts (the host is an extra
// argument), they take a flag only from a boolean (a host name in a flag's
// place is no flag), their keys, channels and strings must be valid UTF-8,
// and their requests ask the peer to check the sender
// (inquire_permission="yes", as the first attribute) and go through the
// lost-connection list (LostHosts.h).
#pragma once

#include <string>
#include <vector>

#include "Castra/script/ScriptFunction.h"

namespace castra::script {

struct TCallTarget {
  bool Remote = false;
  std::string Host;  // with Remote: the server, the default host filled in

  // The argument count check of a local function; the twins made theirs.
  void ExpectCount(const TScriptCallFrame& F, int Min, int Max) const {
    if (!Remote) F.ExpectCount(Min, Max);
  }
  // A flag at position i.
  bool Flag(const TScriptCallFrame& F, int i) const;
  // A key, channel, prefix or string at position i.
  std::string Text(const TScriptCallFrame& F, int i) const { return Remote ? F.CheckedText(i) : F.Text(i); }
  // The escaped text of position i, as requests carry it.
  kovel::TNameValue Escaped(const char* Element, const TScriptCallFrame& F, int i) const {
    return {Element, TScriptCallFrame::Escape(Text(F, i))};
  }
  // Attrs, after inquire_permission="yes" for a named server.
  std::vector<kovel::TNameValue> Attrs(std::vector<kovel::TNameValue> Attrs) const;
  // Sends Class/Command with Elements and Attrs (as given: Attrs above adds
  // the permission question) to the target. Raises what the lost-connection
  // list raises; otherwise the reply.
  kovel::TSubReply Send(TScriptCallFrame& F, const std::string& Class, const std::string& Command,
                 const std::vector<kovel::TNameValue>& Elements, const std::vector<kovel::TNameValue>& Attrs,
                 const std::function<void(pugi::xml_node Message)>& Payload = {}, bool Utf8 = true) const;
};

// This server, in-process.
inline const TCallTarget kThisServer{};

}  // namespace castra::script
