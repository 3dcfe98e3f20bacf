// The key schedule and the rounds are libcrypto's Blowfish primitives; the
// byte order of the value and everything around the block is ours.
#include "kovel/BlowFish.h"

#include <cstring>
#include <stdexcept>

#include <openssl/blowfish.h>

namespace kovel {

// BF_LONG is a macro for the word type; name it once.
using Word = BF_LONG;
static_assert(sizeof(Word) == 4, "Blowfish words are 32 bits");

struct TBlowFish::Schedule {
  BF_KEY key;
};

TBlowFish::TBlowFish() : sched_(std::make_unique<Schedule>()) {
  std::memset(&sched_->key, 0, sizeof sched_->key);
}

TBlowFish::~TBlowFish() = default;

void TBlowFish::Initialize(const std::uint8_t* Key, std::size_t KeyBytes) {
  if (Key == nullptr || KeyBytes == 0)
    throw std::invalid_argument("BlowFish: empty key");
  // The schedule takes 18 words from the key, cycling over it: bytes past
  // the 72nd never take part, so a longer key is cut there.
  const std::size_t n = KeyBytes > 72 ? 72 : KeyBytes;
  BF_set_key(&sched_->key, static_cast<int>(n), Key);
}

static void LoadWords(const std::uint8_t* Src, Word w[2]) {
  std::memcpy(w, Src, 2 * sizeof(Word));
}

static void StoreWords(const Word w[2], std::uint8_t* Dst) {
  std::memcpy(Dst, w, 2 * sizeof(Word));
}

void TBlowFish::EncodeValue(const std::uint8_t* Src, std::uint8_t* Dst) {
  Word w[2];
  LoadWords(Src, w);
  BF_encrypt(w, &sched_->key);
  StoreWords(w, Dst);
}

void TBlowFish::DecodeValue(const std::uint8_t* Src, std::uint8_t* Dst) {
  Word w[2];
  LoadWords(Src, w);
  BF_decrypt(w, &sched_->key);
  StoreWords(w, Dst);
}

static Word ReadBE(const std::uint8_t* p) {
  return (Word(p[0]) << 24) | (Word(p[1]) << 16) | (Word(p[2]) << 8) | Word(p[3]);
}

static void WriteBE(Word v, std::uint8_t* p) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

void TBlowFish::StreamToValue(const std::uint8_t* Src, std::uint8_t* Dst) {
  Word w[2] = {ReadBE(Src), ReadBE(Src + 4)};  // read both before writing
  StoreWords(w, Dst);
}

void TBlowFish::ValueToStream(const std::uint8_t* Src, std::uint8_t* Dst) {
  Word w[2];
  LoadWords(Src, w);
  WriteBE(w[0], Dst);
  WriteBE(w[1], Dst + 4);
}

}  // namespace kovel
