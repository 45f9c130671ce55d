// The pieces the quoted-printable kernels build on: 64-bit masks of a block's bytes,
// the bit helpers over them, and the encoder's read of a block that stays inside the
// input (the input itself while it has room for every direct read, else a padded copy).
// Included only by kernel code. Everything here has internal linkage, so nothing
// compiled for AVX2 can stand in for code that runs on any x86-64 machine.
#pragma once

#if defined(__BMI2__)
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace codecs::qpmasks {

using Mask = std::uint64_t;

constexpr std::size_t kBlock = 64;
// Bytes past a block a direct (unpadded) read may touch: vector loads and copies.
constexpr std::size_t kReadSlack = 96;
// Bytes past the exact output a fast write may touch.
constexpr std::size_t kWriteSlack = 64;

static inline int LowestBit(Mask m) { return __builtin_ctzll(m); }
static inline int BitCount(Mask m) { return __builtin_popcountll(m); }
// The bits below bit `n`, every bit when n is 64 or more (as bzhi does, where there is one).
static inline Mask LowBits(std::size_t n) {
#if defined(__BMI2__)
  return _bzhi_u64(~Mask{0}, static_cast<unsigned>(n));
#else
  return n >= 64 ? ~Mask{0} : (Mask{1} << n) - 1;
#endif
}
// The shift takes its count modulo 64 as the instruction does, so the bound is free.
static inline Mask Bit(std::size_t i) { return Mask{1} << (i & 63); }

// A block of input as 64 readable bytes: the input itself where it has room for every
// direct read, else a copy padded with `pad`.
struct BlockBytes {
  const unsigned char* bytes;
  std::size_t count;
  bool direct;
};

static inline BlockBytes ReadBlock(const unsigned char* in, std::size_t length, std::size_t base, unsigned char pad,
                                   unsigned char (&padded)[kBlock + kReadSlack]) {
  const std::size_t count = length - base < kBlock ? length - base : kBlock;
  if (length - base >= kBlock + kReadSlack) return {in + base, count, true};
  const std::size_t copied = length - base < sizeof padded ? length - base : sizeof padded;
  std::memset(padded, pad, sizeof padded);
  std::memcpy(padded, in + base, copied);
  return {padded, count, false};
}

}  // namespace codecs::qpmasks
