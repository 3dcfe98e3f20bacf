/*
 * Encrypts a text under one process-wide passphrase and turns the cipher into Base64; the
 * passphrase is copied out under a mutex, so a concurrent change cannot tear it.
 */
#include "kovel/NVEncodeString.h"

#include <mutex>

#include "kovel/Base64.h"
#include "kovel/WinCrypt.h"

namespace kovel {

namespace {

std::mutex g_passMutex;

std::string& Passphrase() {
  static std::string pass = ",##,,77#Flow,#,,,K#88,,,##ReplaceToken,,#%%,q9111,";
  return pass;
}

}  // namespace

void SetEncoderPassphrase(std::string_view Passphrase_) {
  std::lock_guard<std::mutex> lock(g_passMutex);
  Passphrase().assign(Passphrase_);
}

std::string GetEncoderPassphrase() {
  std::lock_guard<std::mutex> lock(g_passMutex);
  return Passphrase();
}

bool NVEncodeString(std::string_view InString, std::string& OutString) {
  TWinCrypt crypt;
  std::string cipher;
  if (!crypt.Encrypt(InString, GetEncoderPassphrase(), cipher)) return false;
  // Encoding goes into a local, so OutString keeps its old value on failure.
  std::string text;
  if (!TBase64::Encode(cipher, text, true)) return false;
  OutString = std::move(text);
  return true;
}

}  // namespace kovel
