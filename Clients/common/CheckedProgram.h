// A downloaded program, copied once into memory, checked there and started
// from that very copy.
//
// The check of a program and its start must concern the same bytes. Were
// the path opened twice (once to check, once to run), a file renamed over
// the checked one in between would run unchecked; and even one opening is
// not enough, for whoever may write the file can change its bytes in place
// after their digest. So the program's file is opened once (without
// following a link, only when it is a regular file no larger than
// MaxProgramSize) and its bytes are copied into an anonymous memory file
// (memfd) of this process. The copy is sealed (no write, no growth, no
// shrinking, no change of the seals), its signature is checked from the
// sealed copy, and the program is started from it (fexecve), never by its
// path: nothing that runs can differ from what was checked.
//
// The copy is close-on-exec, so it does not leak into the started program.
// A script (a copy beginning "#!") is the one exception: its interpreter
// opens it again as /dev/fd/N, so for a script the descriptor stays open
// across the start (the interpreter reads the sealed copy that was
// checked).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Clients/common/ToolSignature.h"

namespace castra::client {

// The largest program file that is copied and started (256 MiB): the copy
// lives in memory for as long as the program runs.
inline constexpr std::uint64_t MaxProgramSize = std::uint64_t{256} << 20;

class TCheckedProgram {
 public:
  // Opens Path (no link, regular files only), copies its bytes into a
  // sealed memory file and checks the copy's signature (Path + ".sig", for
  // the program named like Path's file) against the public key.
  // AllowUnsigned (the user's opt-out) skips the signature but not the
  // opening and the copy. A file that cannot be opened or copied, or that
  // is larger than MaxProgramSize, fails with NoFile and a reason saying
  // so. Never raises.
  static TCheckedProgram Open(const std::string& Path, const std::string& PublicKeyPath, bool AllowUnsigned = false);

  TCheckedProgram(TCheckedProgram&& Other) noexcept;
  TCheckedProgram& operator=(TCheckedProgram&& Other) noexcept;
  TCheckedProgram(const TCheckedProgram&) = delete;
  TCheckedProgram& operator=(const TCheckedProgram&) = delete;
  ~TCheckedProgram();

  // True when the copy is made and sealed and its signature held (or was
  // not asked).
  bool Ok() const { return FFd >= 0 && FCheck.Ok(); }
  const TSignatureCheck& Check() const { return FCheck; }
  const std::string& Path() const { return FPath; }

  // Starts the checked copy as a program of its own that this one does
  // not wait for (it is not this program's child, and no zombie is left).
  // Its argument list begins with Path(), then Args; Environment holds
  // "NAME" and value pairs set over this program's environment; Folder
  // ("" = this program's) is its working folder. 0 when it started, else
  // the errno of what failed (EPERM when the check did not hold; nothing
  // is started then).
  int StartDetached(const std::vector<std::string>& Args = {},
                    const std::vector<std::pair<std::string, std::string>>& Environment = {},
                    const std::string& Folder = "") const;

 private:
  TCheckedProgram() = default;

  int FFd = -1;  // the sealed copy
  bool FScript = false;
  std::string FPath;
  TSignatureCheck FCheck;
};

}  // namespace castra::client
