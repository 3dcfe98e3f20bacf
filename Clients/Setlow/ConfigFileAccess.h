// Reading and writing the server's configuration file. Where this user can
// read (or write) the file, the wizard does so itself. The packaged
// server's file belongs to the service user alone; it, and only it, is
// then read and replaced through the service layer for the
// administrators' group ("pkexec castra-svc config-get|config-put"), which
// always works on that one file. The file of any other server that this
// user may not read or write is left alone. Writes are atomic and keep the
// file's owner, group and mode.
#pragma once

#include <stdexcept>
#include <string>

namespace setlow {

class EConfigAccess : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The file is not there.
class EConfigMissing : public EConfigAccess {
 public:
  using EConfigAccess::EConfigAccess;
};
// This user may not read (or write) the file, and it is not the packaged
// server's file, so the service layer cannot stand in.
class EConfigDenied : public EConfigAccess {
 public:
  EConfigDenied(const std::string& Path, bool Writing)
      : EConfigAccess((Writing ? "this user may not write " : "this user may not read ") + Path),
        FPath(Path),
        FWriting(Writing) {}
  const std::string& Path() const { return FPath; }
  bool Writing() const { return FWriting; }

 private:
  std::string FPath;
  bool FWriting;
};

// The file's bytes. Raises EConfigMissing when it does not exist,
// EConfigDenied when this user may not read it and it is not the packaged
// server's file, EConfigAccess when it cannot be read by either way.
std::string ReadServerConfig(const std::string& Path);
// Replaces the file's bytes. Raises EConfigMissing when it does not exist,
// EConfigDenied when this user may not write it and it is not the packaged
// server's file, EConfigAccess when it cannot be written.
void WriteServerConfig(const std::string& Path, const std::string& Bytes);

// True when Path and Other name the same file: the same file on the same
// device where this user may look at both, else the same path once every
// link is resolved as far as this user may look (the rest taken as
// written, with "." and ".." made plain).
bool SameConfigFile(const std::string& Path, const std::string& Other);

}  // namespace setlow
