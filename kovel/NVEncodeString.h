// NVEncodeString: the one-way encoding under which passwords are stored
// and compared. The text is RC2-encrypted (TWinCrypt) under the encoder's
// passphrase and returned as one line of Base64. Equal inputs give equal
// outputs on every host; nothing decodes it. n input bytes give
// 4 * ceil(8 * (n / 8 + 1) / 3) characters: 12 for 0..7 bytes, 24 for 8..15.
//
// The input is taken byte for byte: callers pass the bytes peers encode
// (the CP932 form of a text), so stored values stay comparable.
#pragma once

#include <string>
#include <string_view>

namespace kovel {

// True with OutString set; false, OutString unchanged, when the encryption
// fails.
bool NVEncodeString(std::string_view InString, std::string& OutString);

// The encoder's passphrase. Its default is the value every peer uses; a
// site may change it, on every peer at once (stored passwords then no
// longer match). Never logged.
void SetEncoderPassphrase(std::string_view Passphrase);
std::string GetEncoderPassphrase();

}  // namespace kovel
