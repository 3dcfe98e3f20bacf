// The two transport encryptions of the protocol, over whole messages held
// in memory:
//  - RC2: CBC with a zero IV and PKCS#5 padding, the key derived from the
//    MD5 hash of the transport passphrase the way the Windows base provider
//    derives a 40-bit RC2 key (first 5 hash bytes and 11 zero bytes, 40
//    effective key bits). n bytes give 8 * (n / 8 + 1) bytes.
//  - Blowfish: CBC from a fixed IV with standard padding, keyed with the
//    transport key.
// Every deliverable must produce the same bytes, so the defaults are the
// values peers expect; a site may change them, on every peer at once.
#pragma once

#include <string>
#include <string_view>

namespace kovel {

struct TransportSecrets {
  std::string rc2Passphrase = "Gk4 ;hN8,wZ3 uE7=jR5 yD1";
  std::string blowfishKey = "Qv7%mK2!pT9x";
  std::string blowfishIV = std::string("\x7c\x19\xd0\xb4\xa6\x5e\x2f\x83", 8);
};

// The secrets in force for this process (the defaults until set).
TransportSecrets GetTransportSecrets();
void SetTransportSecrets(const TransportSecrets& secrets);

// RC2 transport encryption with the passphrase in force. Appends to out;
// false (out unchanged) on failure. Decrypting fails on a length that is
// not a multiple of 8, on an empty input and on a wrong padding.
bool RC2TransportEncrypt(std::string_view in, std::string& out);
bool RC2TransportDecrypt(std::string_view in, std::string& out);

// Blowfish transport encryption (BlowFishEncryptStreamRaw and
// BlowFishDecryptStreamRaw over memory). Appends to out; false on failure.
bool BlowFishEncryptStreamRaw(std::string_view in, std::string& out);
bool BlowFishDecryptStreamRaw(std::string_view in, std::string& out);

}  // namespace kovel
