// The most sessions (or states) any one pool of the server holds, beside
// the settings tables so that the set-up wizard offers no more than the
// server will use. core/SettingBounds.h holds each pool size to it (or to
// less on a machine whose thread share is smaller).
#pragma once

namespace castra {

// A script state keeps a worker thread and a Lua state with its preloaded
// scripts, a database session a connection with its memory on the database
// server; requests beyond what the listener serves at once (256 connections
// by default) could not use more of them.
inline constexpr int kMaxPoolSize = 256;

}  // namespace castra
