// A 64-bit mask of a block's bytes for the NEON kernels, which have no single
// instruction for it. Included only by the NEON kernel files; internal linkage.
#pragma once

#include <arm_neon.h>

#include <cstdint>

namespace codecs::neon {

// One bit per byte, in byte order, from bit 7 of each byte of a block loaded as four
// de-interleaved quarters (vld4q_u8): shift-inserts gather the four bytes of each lane
// into a nibble, a narrowing shift packs the nibbles of two lanes into a byte.
[[gnu::always_inline]] static inline std::uint64_t ByteMask(const uint8x16x4_t& m) {
  const uint8x16_t m01 = vsriq_n_u8(m.val[1], m.val[0], 1);
  const uint8x16_t m23 = vsriq_n_u8(m.val[3], m.val[2], 1);
  const uint8x16_t nibbles = vsriq_n_u8(m23, m01, 2);
  const uint8x16_t both = vsriq_n_u8(nibbles, nibbles, 4);
  return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(both), 4)), 0);
}

}  // namespace codecs::neon
