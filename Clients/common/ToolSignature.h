// Signed client programs. Every program the server hands out (Farrow and
// its tools) comes with <program>.sig: 64 bytes, an Ed25519 signature over
// the program's name and the SHA-256 of its bytes, so that neither a
// changed file nor a file under another name passes. The launcher and the
// tool bar check it against the installed public key (ToolsKeyPath()) after
// each download and again before each start; castra-sign makes the keys and
// the signatures. Keys are PEM files: the private key (mode 0600) and its
// public half beside it as <key>.pub.
#pragma once

#include <stdexcept>
#include <string>

namespace castra::client {

// A key or signature that cannot be made or written.
class EToolSignature : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TSignatureStatus {
  Valid,
  NoPublicKey,   // the public key file is missing or holds no Ed25519 key
  NoSignature,   // the .sig file is missing or unreadable
  Invalid,       // the signature does not match the file, its name or the key
  NoFile,        // the program file itself is missing or unreadable
};

struct TSignatureCheck {
  TSignatureStatus Status = TSignatureStatus::Invalid;
  std::string Reason;  // one line for the log and the box ("" when valid)
  bool Ok() const { return Status == TSignatureStatus::Valid; }
};

// Makes a new key pair: KeyPath (private, 0600) and KeyPath + ".pub".
// Raises EToolSignature; an existing file is never overwritten.
void MakeToolKeys(const std::string& KeyPath);

// Signs the file at FilePath, as the program Name (its file name when
// empty), into SigPath (FilePath + ".sig" when empty). Raises EToolSignature.
void SignToolFile(const std::string& FilePath, const std::string& KeyPath,
                  const std::string& Name = "", const std::string& SigPath = "");

// Checks the file at FilePath against the signature in SigPath for the
// program Name, with the public key in PublicKeyPath. A downloaded file is
// checked under the name it will have, wherever it lies meanwhile.
TSignatureCheck CheckToolSignature(const std::string& FilePath, const std::string& SigPath,
                                   const std::string& Name, const std::string& PublicKeyPath);

// The check of an installed program: FilePath + ".sig", the name of FilePath.
TSignatureCheck CheckInstalledTool(const std::string& FilePath, const std::string& PublicKeyPath);
// The same check of the bytes of the regular file open on Fd, which was
// opened as FilePath (its name and signature file are FilePath's). The
// descriptor's offset is left as it was.
TSignatureCheck CheckToolDescriptor(int Fd, const std::string& FilePath, const std::string& PublicKeyPath);

// Puts a downloaded program in place: checks TempPath against TempSigPath
// as the program named by FinalPath; when it holds, makes it 0755 and
// renames it (and its signature, to FinalPath + ".sig") into place. When it
// does not, both temporary files are removed and nothing at FinalPath is
// touched, so no unchecked file is left executable. AllowUnsigned (the
// user's opt-out) skips the check but not the rest.
TSignatureCheck InstallDownloadedTool(const std::string& TempPath, const std::string& TempSigPath,
                                      const std::string& FinalPath, const std::string& PublicKeyPath,
                                      bool AllowUnsigned = false);

// Why a program is not started, as the user is told.
enum class TRefusal {
  Mismatch,     // the copy just received does not match its signature
  StillFails,   // the copy here failed its check, and so does a fresh one
  NoSignature,  // the server has no signature for the program
  NoPublicKey,  // this machine has no key to check programs with
  Unreadable,   // the copy here cannot be opened or copied, a fresh one neither
};

// The refusal of a check that did not hold: NoPublicKey for a missing key,
// else Otherwise.
TRefusal RefusalOf(const TSignatureCheck& Check, TRefusal Otherwise);

// The box text for a refused program: what happened and what the user can
// do (in Japanese), then the program's file, the key file and the check's
// reason for whoever has to look into it.
std::string SignatureRefusalText(TRefusal Why, const std::string& FilePath, const std::string& PublicKeyPath,
                                 const std::string& Reason);

}  // namespace castra::client
