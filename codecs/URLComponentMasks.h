// The instruction-set-independent half of the percent-encoding kernels: the nibble
// tables that classify a byte, the 64-bit mask arithmetic that resolves which "%"s
// begin escapes (state carried from block to block), and the tables that squeeze a
// group of eight bytes.
// Included only by the AVX2 and NEON kernel files. Everything here has internal linkage
// (static or constexpr) and the functions are always inlined, so nothing compiled for
// AVX2 can stand in for code that runs on any x86-64 machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace codecs::urlmasks {

// Unreserved bytes as the AND of a row bit (high nibble) and a column bit (low nibble):
// bit 0 "-." in row 2, bit 1 digits in row 3, bit 2 letters of rows 4 and 6 (1-F),
// bit 3 letters of rows 5 and 7 (0-A), bit 4 "_" in row 5.
constexpr std::array<std::uint8_t, 16> kRowBits = {0, 0, 0x01, 0x02, 0x04, 0x18, 0x04, 0x08, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 16> kColumnBits = [] {
  std::array<std::uint8_t, 16> bits{};
  for (unsigned c = 0; c < 16; ++c) {
    unsigned b = 0;
    if (c == 0xD || c == 0xE) b |= 0x01;
    if (c <= 9) b |= 0x02;
    if (c >= 1) b |= 0x04;
    if (c <= 0xA) b |= 0x08;
    if (c == 0xF) b |= 0x10;
    bits[c] = static_cast<std::uint8_t>(b);
  }
  return bits;
}();
constexpr std::array<std::uint8_t, 16> kUpperHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                    '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// Bits below n set, for n <= 64.
[[gnu::always_inline]] static inline std::uint64_t LowBits(std::size_t n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Which "%"s of a 64-byte block begin an escape, given the bits `covered` of its first
// two bytes that an escape begun in the block before still holds. Taken left to right,
// a "%" begins an escape unless one of the two bytes before it began one. When no two
// "%"s stand within two bytes of each other, none is held and every free one begins.
// `kFreeLikely` lays the code out for that case (the NEON kernels measure better so,
// the AVX2 kernels without the hint).
template <bool kFreeLikely>
[[gnu::always_inline]] static inline std::uint64_t EscapeStarts(std::uint64_t percents, std::uint64_t covered) {
  const bool noneHeld = (percents & (percents << 1 | percents << 2 | covered)) == 0;
  if constexpr (kFreeLikely) {
    if (__builtin_expect(noneHeld, 1)) return percents;
  } else {
    if (noneHeld) return percents;
  }
  std::uint64_t starts = 0;
  std::uint64_t free = percents & ~covered;
  while (free != 0) {
    const std::uint64_t first = free & (~free + 1);
    starts |= first;
    free &= ~(first | first << 1 | first << 2);
  }
  return starts;
}

// The bytes of the next block that this block's last escapes still hold.
[[gnu::always_inline]] static inline std::uint64_t CarriedCover(std::uint64_t starts) {
  return starts >> 62 | starts >> 63;
}

// The bytes an escape drops: the two after its "%".
[[gnu::always_inline]] static inline std::uint64_t DroppedBytes(std::uint64_t starts, std::uint64_t covered) {
  return starts << 1 | starts << 2 | covered;
}

// The bytes of a block of `length` <= 64, followed by `after` more input bytes, that
// may begin an escape: all but the input's last two.
static inline std::uint64_t MayBegin(std::size_t length, std::size_t after) {
  return after >= 2 ? LowBits(length) : LowBits(length + after >= 2 ? length + after - 2 : 0);
}

// The byte-select rows that keep the bytes of the 8-byte group at `position` (0 or 1)
// of a 16-byte register whose bits in `dropped` are clear; `none` selects a zero byte.
static constexpr std::array<std::uint64_t, 256> CompactRowsAt(unsigned position, std::uint8_t none) {
  std::array<std::uint64_t, 256> rows{};
  for (unsigned dropped = 0; dropped < 256; ++dropped) {
    std::uint64_t row = 0;
    unsigned at = 0;
    for (unsigned j = 0; j < 8; ++j) {
      if ((dropped >> j & 1) == 0) row |= std::uint64_t{8 * position + j} << (8 * at++);
    }
    for (; at < 8; ++at) row |= std::uint64_t{none} << (8 * at);
    rows[dropped] = row;
  }
  return rows;
}
// The bytes each row keeps.
constexpr std::array<std::uint8_t, 256> kKeptCount = [] {
  std::array<std::uint8_t, 256> counts{};
  for (unsigned dropped = 0; dropped < 256; ++dropped) {
    unsigned kept = 8;
    for (unsigned j = 0; j < 8; ++j) kept -= dropped >> j & 1;
    counts[dropped] = static_cast<std::uint8_t>(kept);
  }
  return counts;
}();

}  // namespace codecs::urlmasks
