// The call shapes the string-list script functions share, for any service
// that keeps channel lists (SESSION, COUNTER, ORACLE). Each checks the
// argument count, sends one request to its target (this server in-process
// unless T names another, CallTarget.h) and pushes the results.
#pragma once

#include "Castra/script/CallTarget.h"
#include "Castra/script/ScriptFunction.h"

namespace castra::script {

// (channel): true.
int ChannelDone(TScriptCallFrame& F, const char* Class, const char* Command, const TCallTarget& T = kThisServer);
// (channel, string): true.
int ChannelStringDone(TScriptCallFrame& F, const char* Class, const char* Command,
                      const TCallTarget& T = kThisServer);
// (channel[, peek]): true and the first or last string.
int PeekString(TScriptCallFrame& F, const char* Class, const char* Command, const TCallTarget& T = kThisServer);
// (channel): true and the count, or false and a negative count (a channel
// SESSION does not know).
int ChannelCount(TScriptCallFrame& F, const char* Class, const char* Command, const TCallTarget& T = kThisServer);
// (channel, string[, unique]): AddDBStringList, true.
int AddDBString(TScriptCallFrame& F, const char* Class, const TCallTarget& T = kThisServer);
// (channel[, delete]): GetDBStringList, true and the channel's strings.
// The service deletes only what its reply holds, so a read with delete
// that was cut at maxlist hands back every string it took, logs that the
// rest stays and adds a third result, true; a plain read that was cut
// fails.
int GetDBStrings(TScriptCallFrame& F, const char* Class, const TCallTarget& T = kThisServer);
// ([prefix]): true and the channel names.
int ChannelNames(TScriptCallFrame& F, const char* Class, const char* Command, const TCallTarget& T = kThisServer);
// The answer of a read of a channel's strings that may have been cut at
// MaxList: true and the strings. A cut read with delete took only what it
// returns: it logs that the rest stays and adds a third result, true; a
// cut read without delete fails when CutFails, else it answers as one that
// was not cut.
int ChannelStrings(TScriptCallFrame& F, const kovel::TSubReply& Reply, const char* Command, const char* MaxList, bool Delete,
                   bool CutFails);

}  // namespace castra::script
