// The call shapes the string-list script functions share, for any service
// that keeps channel lists (SESSION, COUNTER, ORACLE). Each checks the
// argument count, sends one request in-process and pushes the results.
#pragma once

#include "Castra/script/ScriptFunction.h"

namespace castra::script {

// (channel): true.
int ChannelDone(TScriptCallFrame& F, const char* Class, const char* Command);
// (channel, string): true.
int ChannelStringDone(TScriptCallFrame& F, const char* Class, const char* Command);
// (channel[, peek]): true and the first or last string.
int PeekString(TScriptCallFrame& F, const char* Class, const char* Command);
// (channel): true and the count, or false and a negative count (a channel
// SESSION does not know).
int ChannelCount(TScriptCallFrame& F, const char* Class, const char* Command);
// (channel, string[, unique]): AddDBStringList, true.
int AddDBString(TScriptCallFrame& F, const char* Class);
// (channel[, delete]): GetDBStringList, true and the channel's strings.
// The service deletes only what its reply holds, so a read with delete
// that was cut at maxlist hands back every string it took, logs that the
// rest stays and adds a third result, true; a plain read that was cut
// fails.
int GetDBStrings(TScriptCallFrame& F, const char* Class);

}  // namespace castra::script
