// Where a program takes the protocol's built-in secrets from: the transport
// passphrase and keys and the password encoder's passphrase. Their defaults
// are the values every peer uses; a site that changes one changes it on
// every peer at once, through these environment variables of each program:
//   CASTRA_RC2_PASSPHRASE      RC2 transport passphrase
//   CASTRA_BLOWFISH_KEY        Blowfish transport key (text, 1 to 56 bytes)
//   CASTRA_BLOWFISH_IV         Blowfish transport IV (16 hexadecimal digits)
//   CASTRA_ENCODER_PASSPHRASE  passphrase of the password encoder
// None of them is ever logged.
#pragma once

#include <string>

namespace kovel {

// Applies the variables that are set. Returns "" on success, else a text
// naming the variable that was refused (its value is not repeated); the
// secrets in force are then unchanged.
std::string LoadSecretSettings();

}  // namespace kovel
