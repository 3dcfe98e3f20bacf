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
//
// The server's descriptor budget is its open-file limit (RLIMIT_NOFILE,
// whose soft value the start raises to the hard one). The connections of
// all its listeners together (the protocol listener, CSVIF and the HTTP
// gateway) may take half of it, counting three descriptors a connection:
// its socket, the wait set of the thread that serves it (the protocol
// listener's; the others have none), and the file, database connection or
// connection to another server its request may open. Each listener's own
// limit is held to that count as well, and the listeners share it through
// one budget (ListenerConnections), so that however the peers spread over
// them, the other half is left for the modules' files, database
// connections and devices.
#pragma once

#include <functional>
#include <string>

#include "Castra/core/PoolSettings.h"
#include "kovel/ConnectionBudget.h"

namespace castra {

// How many threads one setting may make on this machine (at least 16).
int ThreadShare();
// The machine's thread budget (see above).
long ThreadBudget();

// The open files the process may have now (RLIMIT_NOFILE, its soft
// value; LONG_MAX when unlimited).
long OpenFileLimit();
// Raises the soft limit of open files to the hard one. Returns "" when it
// is raised or was there already, else why not; Before gets the soft
// limit found.
std::string RaiseOpenFileLimit(long& Before);

// The connections half the open-file limit holds at three descriptors a
// connection (at least 1).
int ConnectionsByOpenFiles();
// The most connections one listener may hold: its thread share, and
// ConnectionsByOpenFiles.
int ConnectionCeiling();
// The budget the listeners share: ConnectionsByOpenFiles connections at
// once, all listeners together, three quarters of them at most for one
// address (kovel/ConnectionBudget.h). Its limit is set to the open-file
// limit of the moment at each call (a listener's start); it lasts as long
// as the process.
kovel::TConnectionBudget& ListenerConnections();

// The most sessions (or states) any one pool of the server holds:
// kMaxPoolSize, or less on a machine whose thread share is smaller.
int PoolSizeCeiling();

// Value held to [Min, Max]. When it is outside, Log gets
// "<Setting> <Value> is more than the server can hold; <Max> is used" (or
// "... is less than <Min>; <Min> is used"), with Setting the key's path
// in the configuration file ("Class/Script/SessionPool").
int BoundSetting(const std::string& Setting, int Value, int Min, int Max,
                 const std::function<void(const std::string&)>& Log);

// A connection limit held to [1, ConnectionCeiling()], logged as
// BoundSetting does, with what bounds it said after the value used:
// "...; 170 is used (bounded by the open-file limit, 1024)" or
// "(bounded by the thread limit, 32768)". Shown is the text the line
// gives for the value (the file's "0" of a limit whose 0 means 512:
// "0 (512)"); "" for Value itself.
int BoundConnections(const std::string& Setting, int Value,
                     const std::function<void(const std::string&)>& Log, const std::string& Shown = "");

}  // namespace castra
