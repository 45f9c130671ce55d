// The last bytes of an input as a block for the NEON kernels, read in place, with no
// load past the input's end. Included only by the NEON kernel files; internal linkage.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

namespace codecs::neon {

// The bytes [base, length) of `in`, fewer than 64 (the input 16 bytes or more), as four
// de-interleaved quarters (as vld4q_u8 loads a block), and `pad` after them. They are
// looked up in 64 bytes that hold them, one lookup a quarter, where an index past them
// looks up 0 and takes `pad` instead: with 64 bytes before the end, those 64, moved
// down past the bytes before `base`; else (an input shorter than a block) its 16-byte
// parts from the start, the last of them ending at the end, its bytes looked up that
// much further on.
[[gnu::always_inline]] static inline uint8x16x4_t DeinterleavedEnd(const unsigned char* in, std::size_t length,
                                                                   std::size_t base, unsigned char pad) {
  constexpr std::size_t kBlock = 64;
  const uint8x16_t lanes = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60};
  uint8x16x4_t bytes;
  uint8x16_t shift;  // the index of byte i is i + shift ...
  uint8x16_t from;   // ... from byte `from` on
  if (length >= kBlock) {
    bytes = vld1q_u8_x4(in + length - kBlock);
    shift = vdupq_n_u8(static_cast<std::uint8_t>(kBlock - (length - base)));
    from = vdupq_n_u8(0);
  } else {
    const std::size_t whole = length / 16 * 16;
    const auto part = [&](std::size_t k) { return vld1q_u8(in + (16 * k < whole ? 16 * k : length - 16)); };
    bytes = {{part(0), part(1), part(2), part(3)}};
    shift = vdupq_n_u8(static_cast<std::uint8_t>((16 - length % 16) % 16));
    from = vdupq_n_u8(static_cast<std::uint8_t>(whole));
  }
  const uint8x16_t end = vdupq_n_u8(static_cast<std::uint8_t>(length - base));
  uint8x16x4_t v;
  for (std::size_t k = 0; k < 4; ++k) {
    const uint8x16_t i = vaddq_u8(lanes, vdupq_n_u8(static_cast<std::uint8_t>(k)));
    const uint8x16_t at = vaddq_u8(i, vandq_u8(vcgeq_u8(i, from), shift));
    v.val[k] = vbslq_u8(vcgeq_u8(i, end), vdupq_n_u8(pad), vqtbl4q_u8(bytes, at));
  }
  return v;
}

}  // namespace codecs::neon
