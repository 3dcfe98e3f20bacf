/*
 * Lays environment values over the transport secrets in force. They are gathered in a local copy
 * and stored in one call, so a refused key or IV returns before anything has changed, even when an
 * earlier variable was good. The encoder passphrase has no check that could refuse it and is
 * applied last, once the others have passed.
 */
#include "kovel/SecretSettings.h"

#include <cstdlib>

#include "kovel/NVEncodeString.h"
#include "kovel/TransportCipher.h"

namespace kovel {

namespace {

const char* Env(const char* name) {
  // A variable set to an empty text counts as unset and leaves its secret alone.
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

bool HexToBytes(const std::string& hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (size_t j = i; j < i + 2; ++j) {
      char c = hex[j];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return false;
    }
    out.push_back(static_cast<char>(v));
  }
  return true;
}

}  // namespace

std::string LoadSecretSettings() {
  TransportSecrets secrets = GetTransportSecrets();
  if (const char* v = Env("CASTRA_RC2_PASSPHRASE")) secrets.rc2Passphrase = v;
  if (const char* v = Env("CASTRA_BLOWFISH_KEY")) {
    std::string key = v;
    if (key.size() > 56) return "CASTRA_BLOWFISH_KEY is longer than 56 bytes";
    secrets.blowfishKey = key;
  }
  if (const char* v = Env("CASTRA_BLOWFISH_IV")) {
    std::string iv;
    if (!HexToBytes(v, iv) || iv.size() != 8) return "CASTRA_BLOWFISH_IV is not 16 hexadecimal digits";
    secrets.blowfishIV = iv;
  }
  SetTransportSecrets(secrets);
  if (const char* v = Env("CASTRA_ENCODER_PASSPHRASE")) SetEncoderPassphrase(v);
  return "";
}

}  // namespace kovel
