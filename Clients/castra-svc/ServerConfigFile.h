// The server's configuration file as castra-svc reads and replaces it for
// the administrators' group (through pkexec): a fixed path, a check that
// the new text is the server's configuration, and an atomic replacement
// that keeps the file's owner, group and mode.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace castra::svc {

// The largest configuration file read or written; no configuration comes
// near it.
inline constexpr std::size_t ConfigFileCap = 16u << 20;

class EConfigFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The packaged server's file, /var/lib/castra/Norvane/NVAppService.xml:
// the one file castra-svc works on under pkexec.
std::string PackagedConfigPath();

// The file castra-svc works on: the packaged server's file.
// CASTRA_SERVER_CONFIG names another one, except under pkexec (PKEXEC_UID
// set), where the caller may not choose the file.
std::string ServerConfigPath();

// Raises EConfigFile unless Bytes is an XML document with
// Document/ServiceMain.
void CheckServerConfig(const std::string& Bytes);

// Both functions reach the file through its folder, opened without
// following a symbolic link at any level of Path: a link anywhere on the
// way, or at the file itself, is refused with EConfigFile.

// Replaces the regular file at Path by Bytes: a temporary file beside it,
// given the old file's owner, group and mode (0600 and the caller's own
// for a new file), written to disk and renamed over it.
void ReplaceConfigFile(const std::string& Path, const std::string& Bytes);

// The whole file; raises EConfigFile when it cannot be read.
std::string ReadConfigFile(const std::string& Path);

}  // namespace castra::svc
