/*
 * Parses the wire's byte counts, encrypts or decrypts whole payloads, and wraps a POSIX descriptor
 * for the files of a transfer. Encryption and decryption share one dispatcher that differs only in
 * the pair of steps handed to it. The file object owns one descriptor, and opening or attaching
 * closes the one it held before. The size is taken once at that point, and ReadFileBytes relies on
 * it both for its limit and for telling a complete read from a short one.
 */
#include "kovel/KOVELWire.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "kovel/TransportCipher.h"

namespace kovel {

bool ParseCount(std::string_view text, std::int32_t& count) {
  // One sign at most: from_chars takes a "-" of its own, so a "+" is
  // dropped only in front of a digit ("+-5" is no number).
  if (text.size() > 1 && text.front() == '+' && text[1] >= '0' && text[1] <= '9')
    text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the parse to stop at the very end rejects trailing characters such as "12x"; a
  // number beyond 32 bits comes back in ec. Either way count keeps its old value.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  count = value;
  return true;
}

namespace {

using CipherStep = bool (*)(std::string_view, std::string&);

// One direction of the transport cipher: the RC2 or the Blowfish step, or
// a copy for None.
bool Transport(TransportCipher cipher, CipherStep rc2, CipherStep blowfish, std::string_view in,
               std::string& out) {
  // Cleared before in is read, so in must not be a view into out.
  out.clear();
  switch (cipher) {
    case TransportCipher::None:
      out.assign(in);
      return true;
    case TransportCipher::RC2:
      return rc2(in, out);
    case TransportCipher::BlowFish:
      return blowfish(in, out);
  }
  return false;
}

}  // namespace

bool TransportEncrypt(TransportCipher cipher, std::string_view in, std::string& out) {
  return Transport(cipher, RC2TransportEncrypt, BlowFishEncryptStreamRaw, in, out);
}

bool TransportDecrypt(TransportCipher cipher, std::string_view in, std::string& out) {
  return Transport(cipher, RC2TransportDecrypt, BlowFishDecryptStreamRaw, in, out);
}

std::size_t TransportCipherSize(TransportCipher cipher, std::size_t plainSize) {
  // A whole number of blocks still gains a full block of pad: 7 bytes become 8, 8 become 16, and 0
  // become 8.
  return cipher == TransportCipher::None ? plainSize : (plainSize / 8 + 1) * 8;
}

bool TKOVELFile::OpenRead(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Checked on the open descriptor rather than the path, so the answer and the size belong to the
  // very file that will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool TKOVELFile::Attach(int fd) {
  Close();
  if (fd < 0) return false;
  struct stat st {};
  fd_ = fd;
  size_ = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return true;
}

bool TKOVELFile::OpenWrite(const std::string& path, bool truncate) {
  Close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0666);
  size_ = 0;
  return fd_ >= 0;
}

bool TKOVELFile::Read(std::string& out, std::size_t n) {
  out.resize(n);
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(fd_, out.data() + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  out.resize(done);
  return true;
}

bool TKOVELFile::Write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure; otherwise the loop could go round forever without
    // progress.
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool TKOVELFile::Replace(std::string_view bytes) {
  // Cutting comes last and removes what is left of a longer old content: 4 bytes written over 10
  // leave 6 old ones until ftruncate.
  return ::lseek(fd_, 0, SEEK_SET) == 0 && Write(bytes) &&
         ::ftruncate(fd_, static_cast<off_t>(bytes.size())) == 0;
}

bool TKOVELFile::Close() {
  if (fd_ < 0) return true;
  bool ok = ::close(fd_) == 0;
  // Forgotten even when close fails, so the destructor or a second Close cannot close a number the
  // system may have given to another file.
  fd_ = -1;
  return ok;
}

bool ReadFileBytes(const std::string& path, std::string& bytes, std::uint64_t maxBytes) {
  TKOVELFile f;
  return f.OpenRead(path) && ReadFileBytes(f, bytes, maxBytes);
}

bool ReadFileBytes(TKOVELFile& file, std::string& bytes, std::uint64_t maxBytes) {
  if (!file.IsOpen() || file.Size() > maxBytes) return false;
  std::size_t size = static_cast<std::size_t>(file.Size());
  // Reads on from the current position, so a file already partly read, or shortened since it was
  // opened, comes up short and fails.
  return file.Read(bytes, size) && bytes.size() == size;
}

}  // namespace kovel
