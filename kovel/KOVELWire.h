// Small pieces shared by both halves of the transport: the byte counts of
// the control lines, the choice of transport cipher, and the files of a
// transfer (files travel as raw bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kovel {

// The largest plaintext piece of a chunked transfer sent by the listener,
// and the default piece of the client's chunked upload.
inline constexpr std::int32_t KOVEL_CHUNK_SIZE = 500000;

// Byte counts on the wire are 32-bit signed decimal numbers. True when
// text is an optional sign followed by decimal digits that fit 32 bits.
bool ParseCount(std::string_view text, std::int32_t& count);

// The cipher a command applies to its payload.
enum class TransportCipher { None, RC2, BlowFish };

// Encrypts or decrypts a whole payload with the given cipher (None copies).
// The result replaces out; false on failure.
bool TransportEncrypt(TransportCipher cipher, std::string_view in, std::string& out);
bool TransportDecrypt(TransportCipher cipher, std::string_view in, std::string& out);
// The size of what TransportEncrypt makes of plainSize bytes: the same for
// None, whole 8-byte blocks with 1 to 8 bytes of pad for RC2 and Blowfish.
std::size_t TransportCipherSize(TransportCipher cipher, std::size_t plainSize);

// A file opened for one transfer (UTF-8 path, raw bytes). Only regular
// files are opened for reading. Closed when the object goes.
class TKOVELFile {
 public:
  TKOVELFile() = default;
  ~TKOVELFile() { Close(); }
  TKOVELFile(const TKOVELFile&) = delete;
  TKOVELFile& operator=(const TKOVELFile&) = delete;

  bool OpenRead(const std::string& path);
  // Takes over fd, a file already open (for reading: a regular file); false
  // when fd is negative.
  bool Attach(int fd);
  // Creates the file, or opens it when it exists: truncated, or with its
  // bytes kept until Replace when truncate is false.
  bool OpenWrite(const std::string& path, bool truncate = true);
  bool IsOpen() const { return fd_ >= 0; }
  // The size of a file opened for reading.
  std::uint64_t Size() const { return size_; }
  // Reads up to n bytes; a read of fewer bytes means the end of the file.
  bool Read(std::string& out, std::size_t n);
  bool Write(std::string_view bytes);
  // Makes bytes the whole content of a file opened for writing.
  bool Replace(std::string_view bytes);
  // Closes the file; false when the last writes could not be completed.
  bool Close();

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Reads a whole regular file; fails when it is larger than maxBytes.
bool ReadFileBytes(const std::string& path, std::string& bytes, std::uint64_t maxBytes);
// The same for a file open for reading.
bool ReadFileBytes(TKOVELFile& file, std::string& bytes, std::uint64_t maxBytes);

}  // namespace kovel
