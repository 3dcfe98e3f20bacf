// Reading and writing the server's configuration file. Where this user can
// read (or write) the file, the wizard does so itself; the packaged
// server's file belongs to the service user alone, and is then read and
// replaced through the service layer for the administrators' group
// ("pkexec castra-svc config-get|config-put"). Writes are atomic and keep
// the file's owner, group and mode.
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

// The file's bytes. Raises EConfigMissing when it does not exist,
// EConfigAccess when it cannot be read by either way.
std::string ReadServerConfig(const std::string& Path);
// Replaces the file's bytes. Raises EConfigMissing when it does not exist,
// EConfigAccess when it cannot be written.
void WriteServerConfig(const std::string& Path, const std::string& Bytes);

}  // namespace setlow
