// The last bytes of an input as a block for the AVX2 kernels, read in place, with no
// load past the input's end. Included only by the AVX2 kernel files; internal linkage.
#pragma once

#include <immintrin.h>

#include <cstddef>

namespace codecs::avx2 {

// Calls add(v, shift) for 32-byte vectors that hold the bytes of the block at `base`
// that the input has (16 bytes or more of it), so that the byte masks of the vectors,
// each moved up by its `shift`, have bit i + drop for byte base + i; returns `drop`.
// The vectors are the block's own halves while the input has all of it; else the 64
// bytes that end at the input's end, of which `drop` come before `base`; else, in an
// input shorter than a block, two loads that overlap and give the bytes they share the
// same bits (16-byte loads, their upper lanes zeros, below 32 bytes).
template <class Add>
[[gnu::always_inline]] static inline std::size_t ForBlockInput(const unsigned char* in, std::size_t length,
                                                               std::size_t base, Add add) {
  constexpr std::size_t kBlock = 64;
  const auto load = [](const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  const auto half = [](const unsigned char* p) {
    return _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  };
  const std::size_t left = length - base;
  if (left >= kBlock) {
    add(load(in + base), 0);
    add(load(in + base + 32), 32);
    return 0;
  }
  if (length >= kBlock) {
    add(load(in + length - kBlock), 0);
    add(load(in + length - 32), 32);
    return kBlock - left;
  }
  if (left >= 32) {
    add(load(in), 0);
    add(load(in + left - 32), left - 32);
  } else {
    add(half(in), 0);
    add(half(in + left - 16), left - 16);
  }
  return 0;
}

}  // namespace codecs::avx2
