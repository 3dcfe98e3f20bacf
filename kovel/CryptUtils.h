// The block-cipher framework in one include: the cipher interface, the
// block-mode driver with its padding modes, CBC, and Blowfish.
#pragma once

#include "kovel/BlowFish.h"
#include "kovel/Cipher.h"
#include "kovel/Crypt.h"
#include "kovel/CryptCBC.h"
