// The four-part version that every program and library built here carries.
//
// The build places a mark "@(#)KOVEL-FILE-VERSION:a.b.c.d;" in the file's
// bytes (see castra_stamp_version in cmake/Castra.cmake); XmtGetVersion
// finds it in any file.
#pragma once

#include <string>

namespace kovel {

// The version of TargetFile as "a.b.c.d" (four decimal numbers), taken from
// the first well-formed mark in the file; "" when the file cannot be read or
// carries no such mark.
std::string XmtGetVersion(const std::string& TargetFile);

// The same for a file already open for reading, from its current position
// (the descriptor stays open).
std::string XmtGetVersionOfFd(int Fd);

}  // namespace kovel
