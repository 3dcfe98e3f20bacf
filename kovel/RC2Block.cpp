/*
 * Encrypts and decrypts single RC2 blocks through OpenSSL, with a key schedule set up once in the
 * constructor and used by both directions.
 */
#include "kovel/RC2Block.h"

#include <stdexcept>

#include <openssl/rc2.h>

namespace kovel {

struct TRC2Block::Schedule {
  RC2_KEY key;
};

TRC2Block::TRC2Block(std::string_view Key, int EffectiveBits)
    : sched_(std::make_unique<Schedule>()) {
  // Checked before the key reaches RC2_set_key, which reports no error itself.
  if (Key.empty() || Key.size() > 128) throw std::invalid_argument("RC2: key of 1 to 128 bytes");
  if (EffectiveBits < 1 || EffectiveBits > 1024)
    throw std::invalid_argument("RC2: effective key bits out of range");
  RC2_set_key(&sched_->key, static_cast<int>(Key.size()),
              reinterpret_cast<const unsigned char*>(Key.data()), EffectiveBits);
}

// Defined here because deleting the schedule needs its complete type, which the header only
// declares.
TRC2Block::~TRC2Block() = default;

// RC2_ecb_encrypt takes a non-const schedule but only reads it.
void TRC2Block::Encrypt(const std::uint8_t In[8], std::uint8_t Out[8]) const {
  RC2_ecb_encrypt(In, Out, &sched_->key, RC2_ENCRYPT);
}

void TRC2Block::Decrypt(const std::uint8_t In[8], std::uint8_t Out[8]) const {
  RC2_ecb_encrypt(In, Out, &sched_->key, RC2_DECRYPT);
}

}  // namespace kovel
