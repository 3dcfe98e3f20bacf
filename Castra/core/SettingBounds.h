// What a count of the configuration file may ask of the machine. A pool
// size or a connection limit turns into threads, connections and memory;
// a number beyond what the server can hold must not end the server, nor
// take the process numbers every other program of the machine needs. Each
// such setting is held within its bounds at start, with a log line that
// names the setting and the value used.
//
// The machine's thread budget is the smallest of RLIMIT_NPROC (the user's
// processes and threads), kernel.threads-max and kernel.pid_max (every
// thread takes a process number). One setting may take an eighth of it:
// the server has several such settings, and the machine runs other
// programs.
#pragma once

#include <functional>
#include <string>

#include "Castra/core/PoolSettings.h"

namespace castra {

// How many threads one setting may make on this machine (at least 16).
int ThreadShare();

// The most sessions (or states) any one pool of the server holds:
// kMaxPoolSize, or less on a machine whose thread share is smaller.
int PoolSizeCeiling();

// Value held to [Min, Max]. When it is outside, Log gets
// "<Setting> <Value> is more than the server can hold; <Max> is used" (or
// "... is less than <Min>; <Min> is used"), with Setting the key's path
// in the configuration file ("Class/Script/SessionPool").
int BoundSetting(const std::string& Setting, int Value, int Min, int Max,
                 const std::function<void(const std::string&)>& Log);

}  // namespace castra
