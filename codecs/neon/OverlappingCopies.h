// Copies of a few bytes for the NEON kernels' short inputs and last bytes: two moves
// that overlap in the middle instead of a byte loop or a call. Each reads all it
// copies before it writes. Included only by the NEON kernel files; internal linkage.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace codecs::neon {

// Copies n < 16 bytes.
[[gnu::always_inline]] static inline void CopyBelow16(unsigned char* to, const unsigned char* from, std::size_t n) {
  if (n >= 8) {
    const uint8x8_t head = vld1_u8(from);
    const uint8x8_t tail = vld1_u8(from + n - 8);
    vst1_u8(to, head);
    vst1_u8(to + n - 8, tail);
  } else if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    const unsigned char first = from[0], middle = from[n / 2], last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}

// Copies n <= 64 bytes.
[[gnu::always_inline]] static inline void CopyUpTo64(unsigned char* to, const unsigned char* from, std::size_t n) {
  if (n >= 32) {
    const uint8x16x2_t head = vld1q_u8_x2(from);
    const uint8x16x2_t tail = vld1q_u8_x2(from + n - 32);
    vst1q_u8_x2(to, head);
    vst1q_u8_x2(to + n - 32, tail);
  } else if (n >= 16) {
    const uint8x16_t head = vld1q_u8(from);
    const uint8x16_t tail = vld1q_u8(from + n - 16);
    vst1q_u8(to, head);
    vst1q_u8(to + n - 16, tail);
  } else {
    CopyBelow16(to, from, n);
  }
}

}  // namespace codecs::neon
