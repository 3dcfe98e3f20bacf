/*
 * Makes Ed25519 keys, signs program files with them, and checks a file against its detached
 * signature before a download replaces the installed copy. Signing and checking build the same
 * message from a tag, the program's name and the file's digest, so both sides must agree on it to
 * the byte. The check functions meet in CheckDigestOf and differ in where the digest comes from, a
 * path or an open descriptor. Checks report through TSignatureCheck, while making keys and signing
 * throw EToolSignature. The last functions turn a refusal into the text shown to the user.
 */
#include "Clients/common/ToolSignature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "kovel/UniqueFd.h"

namespace castra::client {

namespace {

// The sizes of an Ed25519 signature and a SHA-256 digest. They set the buffers and are also
// compared with the lengths OpenSSL reports.
constexpr std::size_t kSignatureSize = 64;
constexpr std::size_t kDigestSize = 32;
// What a signature covers: this tag, the program's name, a NUL, and the
// SHA-256 of its bytes.
constexpr char kTag[] = "castra-tool-signature\n";

using TPKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TMdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string BaseName(const std::string& Path) { return std::filesystem::path(Path).filename().string(); }

using kovel::TFd;

// The SHA-256 of the regular file open on Fd, read from its start (the
// descriptor's own offset is left alone); false when it cannot be read.
bool DescriptorDigest(int Fd, unsigned char (&Digest)[kDigestSize]) {
  struct stat st {};
  // Only a regular file is read: a device could deliver bytes without end, and a FIFO has no
  // offsets for pread.
  if (Fd < 0 || ::fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  TMdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  std::vector<unsigned char> buf(1 << 16);
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(Fd, buf.data(), buf.size(), at);
    // An interrupted read is repeated at the same offset, since at moves on only after bytes have
    // come.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    at += n;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n)) != 1) return false;
  }
  unsigned int len = 0;
  return EVP_DigestFinal_ex(ctx.get(), Digest, &len) == 1 && len == kDigestSize;
}

// The SHA-256 of the regular file at Path; false when it cannot be read.
bool FileDigest(const std::string& Path, unsigned char (&Digest)[kDigestSize]) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. A failed open leaves a
  // negative descriptor, which DescriptorDigest answers with false.
  TFd f(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return DescriptorDigest(f.Get(), Digest);
}

std::string SignedMessage(const std::string& Name, const unsigned char (&Digest)[kDigestSize]) {
  // For the name "tool" the message is 22 + 4 + 1 + 32 = 59 bytes: tag, name, NUL, digest. Because
  // the name is part of it, a signature made for one program does not hold for the same bytes
  // under another name. Any change here makes existing signatures fail.
  std::string m = kTag + Name;
  m.push_back('\0');
  m.append(reinterpret_cast<const char*>(Digest), kDigestSize);
  return m;
}

// Gives an empty pointer for a file that cannot be opened, for contents that are not a PEM key of
// the wanted kind and for another key type; the callers report all of these with one text.
TPKey ReadKey(const std::string& Path, bool Private) {
  TPKey none(nullptr, &EVP_PKEY_free);
  FILE* f = std::fopen(Path.c_str(), "re");
  if (f == nullptr) return none;
  // With no callback, OpenSSL's default one asks for a passphrase when a private key is encrypted.
  // The keys MakeToolKeys writes are not.
  EVP_PKEY* k = Private ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr)
                        : PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  TPKey key(k, &EVP_PKEY_free);
  // Other key types are dropped because the code below counts on a 64-byte signature and passes no
  // digest type, as Ed25519 requires.
  if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
  return key;
}

// Writes Text to a new file at Path with Mode; never replaces one.
void WriteNewFile(const std::string& Path, const std::string& Text, mode_t Mode) {
  // O_EXCL makes the open fail when the name exists, even as a dangling link. Giving Mode at
  // creation means a private key is not open to other users for a moment before the fchmod.
  TFd f(::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, Mode));
  if (f.Get() < 0) throw EToolSignature("could not create " + Path + ": " + std::strerror(errno));
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done until all of Text is out.
  while (done < Text.size()) {
    ssize_t n = ::write(f.Get(), Text.data() + done, Text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EToolSignature("could not write " + Path + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  // open reduces Mode by the umask: under 077, 0644 would come out as 0600. fchmod sets the exact
  // mode.
  if (::fchmod(f.Get(), Mode) != 0) throw EToolSignature("could not set the mode of " + Path);
}

// Writes Bytes over Path through a temporary file beside it.
void ReplaceFile(const std::string& Path, const std::string& Bytes, mode_t Mode) {
  // The temporary name is in the same folder, so the rename stays on one file system and replaces
  // Path in one step; a reader finds the old contents or the whole new ones. A leftover .new file
  // has to go first, since WriteNewFile refuses an existing name.
  const std::string temp = Path + ".new";
  ::unlink(temp.c_str());
  WriteNewFile(temp, Bytes, Mode);
  if (::rename(temp.c_str(), Path.c_str()) != 0) {
    ::unlink(temp.c_str());
    throw EToolSignature("could not write " + Path + ": " + std::strerror(errno));
  }
}

std::string PemOf(EVP_PKEY* Key, bool Private) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio) throw EToolSignature("out of memory");
  int ok = Private ? PEM_write_bio_PrivateKey(bio.get(), Key, nullptr, nullptr, 0, nullptr, nullptr)
                   : PEM_write_bio_PUBKEY(bio.get(), Key);
  if (ok != 1) throw EToolSignature("could not write the key");
  char* data = nullptr;
  // data points into the BIO's own buffer, so the string must copy it before bio is freed on
  // return.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// The signature file's 64 bytes; false when it is missing or not 64 bytes
// long. No more than one byte past them is read.
bool ReadSignature(const std::string& Path, unsigned char (&Sig)[kSignatureSize]) {
  TFd f(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (f.Get() < 0 || ::fstat(f.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The spare byte reveals a file that is too long: a longer one fills all 65 bytes and is
  // refused, just as one of 63 bytes is.
  unsigned char buf[kSignatureSize + 1];
  std::size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(f.Get(), buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    // The end of the file and a read error both stop the loop; the length test below then decides.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != kSignatureSize) return false;
  std::memcpy(Sig, buf, kSignatureSize);
  return true;
}

TSignatureCheck Result(TSignatureStatus Status, std::string Reason) { return {Status, std::move(Reason)}; }

}  // namespace

void MakeToolKeys(const std::string& KeyPath) {
  const std::string pub = KeyPath + ".pub";
  std::error_code ec;
  // Both names are tested before anything is written, so a public key left alone does not lead to
  // a new private key without its partner. Should a file appear after this test, WriteNewFile
  // still refuses to replace it.
  if (std::filesystem::exists(KeyPath, ec) || std::filesystem::exists(pub, ec)) {
    throw EToolSignature("key file exists already: " + KeyPath);
  }
  EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (raw == nullptr) throw EToolSignature("could not make an Ed25519 key");
  TPKey key(raw, &EVP_PKEY_free);
  WriteNewFile(KeyPath, PemOf(key.get(), true), 0600);
  WriteNewFile(pub, PemOf(key.get(), false), 0644);
}

void SignToolFile(const std::string& FilePath, const std::string& KeyPath, const std::string& Name,
                  const std::string& SigPath) {
  TPKey key = ReadKey(KeyPath, true);
  if (!key) throw EToolSignature("no Ed25519 private key in " + KeyPath);
  unsigned char digest[kDigestSize];
  if (!FileDigest(FilePath, digest)) throw EToolSignature("could not read " + FilePath);
  // The checks of a downloaded or installed program use the base name of its final path. A file
  // signed under a different file name therefore needs Name set to the installed one, or its
  // signature will not match.
  const std::string message = SignedMessage(Name.empty() ? BaseName(FilePath) : Name, digest);
  TMdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char sig[kSignatureSize];
  std::size_t len = sizeof sig;
  // The digest type stays null because Ed25519 does its own hashing and takes the whole message in
  // one call. len goes in as the buffer size and comes back as the signature's length.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      len != kSignatureSize) {
    throw EToolSignature("could not sign " + FilePath);
  }
  ReplaceFile(SigPath.empty() ? FilePath + ".sig" : SigPath,
              std::string(reinterpret_cast<const char*>(sig), kSignatureSize), 0644);
}

namespace {

// The check of the bytes that Digest reads (false: "could not read
// FilePath").
template <typename F>
TSignatureCheck CheckDigestOf(F Digest, const std::string& FilePath, const std::string& SigPath,
                              const std::string& Name, const std::string& PublicKeyPath) {
  // The order of the steps decides which status is reported: with both the key and the signature
  // missing, the caller gets NoPublicKey.
  TPKey key = ReadKey(PublicKeyPath, false);
  if (!key) return Result(TSignatureStatus::NoPublicKey, "no Ed25519 public key in " + PublicKeyPath);
  unsigned char sig[kSignatureSize];
  if (!ReadSignature(SigPath, sig)) return Result(TSignatureStatus::NoSignature, "no valid signature file " + SigPath);
  unsigned char digest[kDigestSize];
  if (!Digest(digest)) return Result(TSignatureStatus::NoFile, "could not read " + FilePath);
  const std::string message = SignedMessage(Name, digest);
  TMdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Only a result of exactly 1 counts as a match, since OpenSSL also reports errors with 0 or
  // negative values. A context that could not be made or set up ends as Invalid too.
  if (ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), sig, kSignatureSize, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1) {
    return Result(TSignatureStatus::Valid, "");
  }
  return Result(TSignatureStatus::Invalid, "the signature does not match " + Name);
}

}  // namespace

TSignatureCheck CheckToolSignature(const std::string& FilePath, const std::string& SigPath,
                                   const std::string& Name, const std::string& PublicKeyPath) {
  return CheckDigestOf([&](unsigned char (&D)[kDigestSize]) { return FileDigest(FilePath, D); }, FilePath,
                       SigPath, Name, PublicKeyPath);
}

// Hashes the file open on Fd, whatever FilePath names by now, so replacing the file at that path
// after the open does not change which program is checked. FilePath gives only the signature's
// place, the signed name and the message texts.
TSignatureCheck CheckToolDescriptor(int Fd, const std::string& FilePath, const std::string& PublicKeyPath) {
  return CheckDigestOf([&](unsigned char (&D)[kDigestSize]) { return DescriptorDigest(Fd, D); }, FilePath,
                       FilePath + ".sig", BaseName(FilePath), PublicKeyPath);
}

TSignatureCheck CheckInstalledTool(const std::string& FilePath, const std::string& PublicKeyPath) {
  return CheckToolSignature(FilePath, FilePath + ".sig", BaseName(FilePath), PublicKeyPath);
}

TSignatureCheck InstallDownloadedTool(const std::string& TempPath, const std::string& TempSigPath,
                                      const std::string& FinalPath, const std::string& PublicKeyPath,
                                      bool AllowUnsigned) {
  // The signature has to be for FinalPath's base name, not the temporary one: a download in
  // "tool.part" that becomes "tool" is checked as "tool". With AllowUnsigned neither the key nor a
  // signature is looked at, even if one came.
  TSignatureCheck check = AllowUnsigned ? Result(TSignatureStatus::Valid, "")
                                        : CheckToolSignature(TempPath, TempSigPath, BaseName(FinalPath),
                                                             PublicKeyPath);
  auto discard = [&] {
    ::unlink(TempPath.c_str());
    if (!TempSigPath.empty()) ::unlink(TempSigPath.c_str());
  };
  // A refused download is deleted here, before the chmod, so it was never made executable and the
  // copy at FinalPath is untouched.
  if (!check.Ok()) {
    discard();
    return check;
  }
  // The mode is set before the rename, so the final name does not show a copy that cannot be run
  // yet. If chmod fails, the rename is not tried and the old program stays.
  if (::chmod(TempPath.c_str(), 0755) != 0 || ::rename(TempPath.c_str(), FinalPath.c_str()) != 0) {
    // Taken before discard, whose unlink calls may change errno.
    const std::string why = std::strerror(errno);
    discard();
    return Result(TSignatureStatus::NoFile, "could not put " + FinalPath + " in place: " + why);
  }
  const std::string sig = FinalPath + ".sig";
  // The program is already in place at this point. If no new signature can be moved beside it, as
  // when none came under AllowUnsigned, the old .sig is removed too, because it belongs to the
  // replaced program. The result stays that of the check.
  if (!TempSigPath.empty() && ::rename(TempSigPath.c_str(), sig.c_str()) != 0) {
    ::unlink(TempSigPath.c_str());
    ::unlink(sig.c_str());
  }
  return check;
}

// A missing public key is a fault of this machine that another download would not cure, so it
// takes precedence over the caller's own reason.
TRefusal RefusalOf(const TSignatureCheck& Check, TRefusal Otherwise) {
  return Check.Status == TSignatureStatus::NoPublicKey ? TRefusal::NoPublicKey : Otherwise;
}

std::string SignatureRefusalText(TRefusal Why, const std::string& FilePath, const std::string& PublicKeyPath,
                                 const std::string& Reason) {
  const std::string name = BaseName(FilePath);
  std::string text;
  // Short lines: the boxes break lines only where the text has them.
  switch (Why) {
    case TRefusal::Mismatch:
      text = "サーバーから受信した " + name + " の署名が一致しません。\n" + name +
             " を起動しませんでした。\n\n"
             "サーバー上のプログラムか署名が正しくない可能性があります。\n"
             "サーバーの管理者に連絡してください。";
      break;
    case TRefusal::StillFails:
      text = "この端末の " + name + " が署名の確認に失敗したため、\n"
             "サーバーから受信し直しましたが、受信し直したものも確認できません。\n" + name +
             " を起動しませんでした。\n\n"
             "サーバーの管理者に連絡してください。";
      break;
    case TRefusal::NoSignature:
      text = "サーバーに " + name + " の署名 (" + name + ".sig) がありません。\n" + name +
             " を起動しませんでした。\n\n"
             "サーバーの管理者に、プログラムへの署名 (castra-sign) を\n"
             "依頼してください。";
      break;
    case TRefusal::Unreadable:
      text = "この端末の " + name + " を読み込めません。\n"
             "サーバーから受信し直したものも読み込めませんでした。\n" + name +
             " を起動しませんでした。\n\n"
             "下の理由を添えて、管理者に連絡してください。";
      break;
    case TRefusal::NoPublicKey:
      text = "プログラムの署名を確かめる公開鍵がこの端末にありません。\n" + name +
             " を起動しませんでした。\n\n"
             "クライアントのパッケージを入れ直すか、管理者に連絡してください。";
      break;
  }
  // Added to each of the texts, so that whoever is called for help sees which program and which
  // key file were involved.
  text += "\n\nプログラム: " + FilePath + "\n公開鍵: " + PublicKeyPath;
  if (!Reason.empty()) text += "\n理由: " + Reason;
  return text;
}

}  // namespace castra::client
