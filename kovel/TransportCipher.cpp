#include "kovel/TransportCipher.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "kovel/BlowFish.h"
#include "kovel/CryptCBC.h"
#include "kovel/WinCrypt.h"

namespace kovel {

namespace {

std::mutex g_secretsMutex;
// Counts the changes of the secrets; starts at 1 so that a thread's copy
// (version 0) is taken at its first use.
std::atomic<std::uint64_t> g_secretsVersion{1};

TransportSecrets& Secrets() {
  static TransportSecrets secrets;
  return secrets;
}

// The Blowfish driver of this thread, keyed with the secrets in force: the
// key schedule (some five hundred block encryptions) is made once per
// thread and key instead of once per message. Every Encode and Decode
// starts again from the IV, so one driver serves message after message.
// A key that cannot be scheduled raises, and the next call tries again.
TCryptCBC& BlowFishDriver() {
  thread_local std::uint64_t version = 0;
  thread_local std::unique_ptr<TCryptCBC> driver;
  const std::uint64_t now = g_secretsVersion.load(std::memory_order_acquire);
  if (driver == nullptr || version != now) {
    driver.reset();
    std::lock_guard<std::mutex> lock(g_secretsMutex);
    const TransportSecrets& s = Secrets();
    driver = std::make_unique<TCryptCBC>(s.blowfishKey, std::make_unique<TBlowFish>(), s.blowfishIV, pmStandard);
    version = g_secretsVersion.load(std::memory_order_relaxed);
  }
  return *driver;
}

}  // namespace

TransportSecrets GetTransportSecrets() {
  std::lock_guard<std::mutex> lock(g_secretsMutex);
  return Secrets();
}

void SetTransportSecrets(const TransportSecrets& secrets) {
  std::lock_guard<std::mutex> lock(g_secretsMutex);
  Secrets() = secrets;
  g_secretsVersion.fetch_add(1, std::memory_order_release);
}

// The RC2 passphrase in force, as this thread last copied it: the lock is
// taken only when the secrets changed since.
static const std::string& RC2Passphrase() {
  thread_local std::uint64_t version = 0;
  thread_local std::string passphrase;
  const std::uint64_t now = g_secretsVersion.load(std::memory_order_acquire);
  if (version != now) {
    std::lock_guard<std::mutex> lock(g_secretsMutex);
    passphrase = Secrets().rc2Passphrase;
    version = g_secretsVersion.load(std::memory_order_relaxed);
  }
  return passphrase;
}

bool RC2TransportEncrypt(std::string_view in, std::string& out) {
  TWinCrypt crypt;
  return crypt.Encrypt(in, RC2Passphrase(), out);
}

bool RC2TransportDecrypt(std::string_view in, std::string& out) {
  TWinCrypt crypt;
  return crypt.Decrypt(in, RC2Passphrase(), out);
}

bool BlowFishEncryptStreamRaw(std::string_view in, std::string& out) {
  const std::size_t start = out.size();
  try {
    TCryptCBC& crypt = BlowFishDriver();
    out.resize(start + crypt.OutputSize(in.size()));
    const std::size_t n = crypt.Encode(reinterpret_cast<const std::uint8_t*>(in.data()),
                                       reinterpret_cast<std::uint8_t*>(out.data() + start),
                                       in.size());
    out.resize(start + n);
    return true;
  } catch (const std::exception&) {
    out.resize(start);
    return false;
  }
}

bool BlowFishDecryptStreamRaw(std::string_view in, std::string& out) {
  if (in.size() % 8 != 0 || in.empty()) return false;
  try {
    TCryptCBC& crypt = BlowFishDriver();
    std::vector<std::uint8_t> work(in.size());
    const std::size_t n = crypt.Decode(reinterpret_cast<const std::uint8_t*>(in.data()),
                                       work.data(), in.size());
    out.append(reinterpret_cast<const char*>(work.data()), n);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kovel
