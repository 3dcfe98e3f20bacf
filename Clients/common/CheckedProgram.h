// A downloaded program, opened once and started from that same opening.
//
// The check of a program and its start must concern the same file: were
// the path opened twice (once to check, once to run), a file renamed over
// the checked one in between would run unchecked. So the program is
// opened once, without following a link and only when it is a regular
// file; its signature is checked from that descriptor, and it is started
// from the descriptor (execveat with AT_EMPTY_PATH), never by its path.
//
// The descriptor is close-on-exec, so it does not leak into the started
// program. A script (a file beginning "#!") is the one exception: its
// interpreter opens it again as /dev/fd/N, so for a script the descriptor
// stays open across the start (the interpreter still reads the file that
// was checked).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Clients/common/ToolSignature.h"

namespace castra::client {

class TCheckedProgram {
 public:
  // Opens Path (no link, regular files only) and checks its signature
  // (Path + ".sig", for the program named like Path's file) against the
  // public key from the open descriptor. AllowUnsigned (the user's
  // opt-out) skips the signature but not the opening. Never raises.
  static TCheckedProgram Open(const std::string& Path, const std::string& PublicKeyPath, bool AllowUnsigned = false);

  TCheckedProgram(TCheckedProgram&& Other) noexcept;
  TCheckedProgram& operator=(TCheckedProgram&& Other) noexcept;
  TCheckedProgram(const TCheckedProgram&) = delete;
  TCheckedProgram& operator=(const TCheckedProgram&) = delete;
  ~TCheckedProgram();

  // True when the file is open and its signature held (or was not asked).
  bool Ok() const { return FFd >= 0 && FCheck.Ok(); }
  const TSignatureCheck& Check() const { return FCheck; }
  const std::string& Path() const { return FPath; }

  // Starts the checked file as a program of its own that this one does
  // not wait for (it is not this program's child, and no zombie is left).
  // Args follow the program's path in its argument list; Environment
  // holds "NAME" and value pairs set over this program's environment;
  // Folder ("" = this program's) is its working folder. 0 when it
  // started, else the errno of what failed (EPERM when the check did not
  // hold; nothing is started then).
  int StartDetached(const std::vector<std::string>& Args = {},
                    const std::vector<std::pair<std::string, std::string>>& Environment = {},
                    const std::string& Folder = "") const;

 private:
  TCheckedProgram() = default;

  int FFd = -1;
  bool FScript = false;
  std::string FPath;
  TSignatureCheck FCheck;
};

}  // namespace castra::client
