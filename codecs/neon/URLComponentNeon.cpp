// Percent-encoding with NEON. The encoder classifies 16 bytes at a time by two nibble
// lookups and spreads each group of eight bytes to 8-24 output bytes with two 64-entry
// table lookups picked by the group's plain bits; the decoder finds its escapes as a
// 64-bit mask per 64 bytes, reads hex digits by 64-entry table lookups and squeezes
// each group of eight bytes with a lookup picked by the bits it drops. Tails go
// through small zeroed stack blocks, so nothing is read outside the input and nothing
// written past the output.

// Compiled for AArch64 builds only; elsewhere (tools reading every file) it is empty.
#if defined(__aarch64__)
#include <arm_neon.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/URLComponent.h"
#include "codecs/URLComponentMasks.h"
#include "codecs/neon/OverlappingCopies.h"

namespace codecs::neon {
namespace {

using Byte = unsigned char;
using urlmasks::CarriedCover;
using urlmasks::DroppedBytes;
using urlmasks::EscapeStarts;
using urlmasks::kKeptCount;
using urlmasks::LowBits;
using urlmasks::MayBegin;

// -- Tables -------------------------------------------------------------------------

constexpr bool IsUnreserved(unsigned b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' || b == '.';
}
constexpr unsigned HexValue(unsigned b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return 0;
}

// 0xFF for each unreserved byte of 0x00-0x3F, and of 0x40-0x7F.
constexpr std::array<std::uint8_t, 64> UnreservedFrom(unsigned first) {
  std::array<std::uint8_t, 64> marks{};
  for (unsigned i = 0; i < 64; ++i) marks[i] = IsUnreserved(first + i) ? 0xFF : 0;
  return marks;
}
alignas(16) constexpr std::array<std::uint8_t, 64> kUnreservedLow = UnreservedFrom(0x00);
alignas(16) constexpr std::array<std::uint8_t, 64> kUnreservedHigh = UnreservedFrom(0x40);

// The unreserved bytes' row and column bits (see URLComponentMasks.h) and the hex digits.
alignas(16) constexpr std::array<std::uint8_t, 16> kRowBits = urlmasks::kRowBits;
alignas(16) constexpr std::array<std::uint8_t, 16> kColumnBits = urlmasks::kColumnBits;
alignas(16) constexpr std::array<std::uint8_t, 16> kUpperHex = urlmasks::kUpperHex;
// Bit j of a group's mask for byte j of each 8-byte group.
alignas(16) constexpr std::array<std::uint8_t, 16> kBitOfByte = {1, 2, 4, 8, 16, 32, 64, 128,
                                                                 1, 2, 4, 8, 16, 32, 64, 128};

// Hex digit values of bytes 0x30-0x6F, high digits already shifted; 0 for non-digits.
constexpr std::array<std::uint8_t, 64> HexValuesFrom0x30(unsigned shift) {
  std::array<std::uint8_t, 64> values{};
  for (unsigned i = 0; i < 64; ++i) values[i] = static_cast<std::uint8_t>(HexValue(0x30 + i) << shift);
  return values;
}
alignas(16) constexpr std::array<std::uint8_t, 64> kHighDigit = HexValuesFrom0x30(4);
alignas(16) constexpr std::array<std::uint8_t, 64> kLowDigit = HexValuesFrom0x30(0);

// Encoder: a 16-byte block as the four-register table {bytes, high digits, low digits,
// "%"s}. For the group of 8 bytes at `position` (0 or 1) and its plain bits m, the
// lookups write each plain byte as itself and each other as "%", high digit, low
// digit: output bytes 0-15 from the first table's row m, 16-23 from the second's.
using ExpandTable = std::array<std::array<std::uint8_t, 16>, 256>;
constexpr ExpandTable ExpandRowsAt(unsigned position, unsigned half) {
  ExpandTable rows{};
  for (unsigned m = 0; m < 256; ++m) {
    std::array<std::uint8_t, 32> shuffle{};
    unsigned at = 0;
    for (unsigned j = 0; j < 8; ++j) {
      const unsigned source = 8 * position + j;
      if ((m >> j & 1) != 0) {
        shuffle[at++] = static_cast<std::uint8_t>(source);
      } else {
        shuffle[at++] = 48;
        shuffle[at++] = static_cast<std::uint8_t>(16 + source);
        shuffle[at++] = static_cast<std::uint8_t>(32 + source);
      }
    }
    while (at < 32) shuffle[at++] = 0xFF;
    for (unsigned i = 0; i < 16; ++i) rows[m][i] = shuffle[16 * half + i];
  }
  return rows;
}
alignas(16) constexpr ExpandTable kExpandFirstAt0 = ExpandRowsAt(0, 0);
alignas(16) constexpr ExpandTable kExpandSecondAt0 = ExpandRowsAt(0, 1);
alignas(16) constexpr ExpandTable kExpandFirstAt1 = ExpandRowsAt(1, 0);
alignas(16) constexpr ExpandTable kExpandSecondAt1 = ExpandRowsAt(1, 1);
constexpr std::array<std::uint8_t, 256> kExpandedLength = [] {
  std::array<std::uint8_t, 256> lengths{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned length = 0;
    for (unsigned j = 0; j < 8; ++j) length += (m >> j & 1) != 0 ? 1 : 3;
    lengths[m] = static_cast<std::uint8_t>(length);
  }
  return lengths;
}();

// Decoder: the lookups that keep a 16-byte register's 8-byte group's bytes; 0xFF
// makes a zero byte.
alignas(16) constexpr std::array<std::uint64_t, 256> kCompactAt0 = urlmasks::CompactRowsAt(0, 0xFF);
alignas(16) constexpr std::array<std::uint64_t, 256> kCompactAt1 = urlmasks::CompactRowsAt(1, 0xFF);

// -- Helpers -------------------------------------------------------------------------

#define TEXTCODECS_INLINE inline __attribute__((always_inline))

TEXTCODECS_INLINE uint8x16x4_t Table64(const std::array<std::uint8_t, 64>& t) { return vld1q_u8_x4(t.data()); }
TEXTCODECS_INLINE uint8x16_t Table16(const std::array<std::uint8_t, 16>& t) { return vld1q_u8(t.data()); }

// Copies n <= 160 bytes with moves that overlap, 16 bytes a move.
TEXTCODECS_INLINE void CopyShort(Byte* to, const Byte* from, std::size_t n) {
  if (n < 16) {
    CopyBelow16(to, from, n);
    return;
  }
  for (std::size_t i = 0; i + 16 < n; i += 16) vst1q_u8(to + i, vld1q_u8(from + i));
  vst1q_u8(to + n - 16, vld1q_u8(from + n - 16));
}

// Up to the last 65 bytes of an input, zero-padded so that whole-block loads stay inside.
struct TailBlock {
  alignas(16) Byte bytes[160];
};
TEXTCODECS_INLINE void LoadTail(TailBlock& tail, const Byte* p, std::size_t n) {
  const uint8x16_t zero = vdupq_n_u8(0);
  for (std::size_t at = 0; at < sizeof tail.bytes; at += 16) vst1q_u8(tail.bytes + at, zero);
  CopyShort(tail.bytes, p, n);
}

// One bit per byte of 64 (0x00/0xFF) bytes: bit 8g + j for byte j of 8-byte group g.
TEXTCODECS_INLINE std::uint64_t BitsOf(uint8x16_t m0, uint8x16_t m1, uint8x16_t m2, uint8x16_t m3) {
  const uint8x16_t weights = Table16(kBitOfByte);
  const uint8x16_t sums = vpaddq_u8(vpaddq_u8(vandq_u8(m0, weights), vandq_u8(m1, weights)),
                                    vpaddq_u8(vandq_u8(m2, weights), vandq_u8(m3, weights)));
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sums, sums)), 0);
}
// The same for 16 bytes: bits 0-15.
TEXTCODECS_INLINE unsigned BitsOf(uint8x16_t m) {
  uint8x16_t sums = vandq_u8(m, Table16(kBitOfByte));
  sums = vpaddq_u8(sums, sums);
  sums = vpaddq_u8(sums, sums);
  sums = vpaddq_u8(sums, sums);
  return vgetq_lane_u16(vreinterpretq_u16_u8(sums), 0);
}

// -- Encoder -------------------------------------------------------------------------

// 0xFF for each unreserved byte.
TEXTCODECS_INLINE uint8x16_t UnreservedBytes(uint8x16_t v, const uint8x16x4_t& low, const uint8x16x4_t& high) {
  return vqtbx4q_u8(vqtbl4q_u8(low, v), high, vsubq_u8(v, vdupq_n_u8(0x40)));
}

TEXTCODECS_INLINE std::uint64_t UnreservedCount(const Byte* p, std::size_t n) {
  const uint8x16x4_t low = Table64(kUnreservedLow), high = Table64(kUnreservedHigh);
  std::uint64_t count = 0;
  const Byte* const end = p + n;
  // Each lane counts at most 4 bytes a block: 63 blocks fit in its 8 bits.
  for (std::size_t blocks = n / 64; blocks != 0;) {
    const std::size_t chunk = blocks < 63 ? blocks : 63;
    blocks -= chunk;
    const Byte* const chunkEnd = p + 64 * chunk;
    uint8x16_t lanes = vdupq_n_u8(0);
    for (; p != chunkEnd; p += 64) {
      const uint8x16x4_t v = vld1q_u8_x4(p);
      lanes = vsubq_u8(lanes, UnreservedBytes(v.val[0], low, high));
      lanes = vsubq_u8(lanes, UnreservedBytes(v.val[1], low, high));
      lanes = vsubq_u8(lanes, UnreservedBytes(v.val[2], low, high));
      lanes = vsubq_u8(lanes, UnreservedBytes(v.val[3], low, high));
    }
    count += vaddlvq_u8(lanes);
  }
  uint8x16_t lanes = vdupq_n_u8(0);
  for (; end - p >= 16; p += 16) lanes = vsubq_u8(lanes, UnreservedBytes(vld1q_u8(p), low, high));
  if (p != end) {
    alignas(16) Byte last[16] = {};
    CopyBelow16(last, p, static_cast<std::size_t>(end - p));  // the zeros after are escapes, not counted
    lanes = vsubq_u8(lanes, UnreservedBytes(vld1q_u8(last), low, high));
  }
  return count + vaddlvq_u8(lanes);
}

// The expansion is written in assembly: each 16-byte block's four-register table must
// sit in consecutive registers for TBL, which the compiler otherwise builds by copying
// through the stack. Registers v16-v19, v20-v23, v24-v27, v28-v31 hold the tables of up
// to four blocks, v0-v7 scratch.
#define TEXTCODECS_CLASSIFY(block, high, low, percent, mask) \
  "ushr v0.16b, " block                                      \
  ".16b, #4\n"                                               \
  "and v1.16b, " block                                       \
  ".16b, %[nibble].16b\n"                                    \
  "tbl " high                                                \
  ".16b, {%[hex].16b}, v0.16b\n"                             \
  "tbl " low                                                 \
  ".16b, {%[hex].16b}, v1.16b\n"                             \
  "tbl v0.16b, {%[row].16b}, v0.16b\n"                       \
  "tbl v1.16b, {%[column].16b}, v1.16b\n"                    \
  "cmtst " mask                                              \
  ".16b, v0.16b, v1.16b\n"                                   \
  "movi " percent                                            \
  ".16b, #0x25\n"                                            \
  "and " mask ".16b, " mask ".16b, %[weights].16b\n"

// One group of 8: its plain bits from bits `shift`..`shift`+7, its rows by `position`.
#define TEXTCODECS_EXPAND_GROUP(first, last, shift, position) \
  "ubfx %[row8], %[bits], #" shift                            \
  ", #8\n"                                                    \
  "ldr q0, [%[first" position                                 \
  "], %[row8], lsl #4]\n"                                     \
  "ldr q1, [%[second" position                                \
  "], %[row8], lsl #4]\n"                                     \
  "ldrb %w[length], [%[lengths], %[row8]]\n"                  \
  "tbl v0.16b, {" first ".16b - " last                        \
  ".16b}, v0.16b\n"                                           \
  "tbl v1.16b, {" first ".16b - " last                        \
  ".16b}, v1.16b\n"                                           \
  "st1 {v0.16b, v1.16b}, [%[to]], %[length]\n"

#define TEXTCODECS_EXPAND_OPERANDS                                                      \
  [hex] "w"(vld1q_u8(kUpperHex.data())), [row] "w"(vld1q_u8(kRowBits.data())),          \
      [column] "w"(vld1q_u8(kColumnBits.data())), [nibble] "w"(vdupq_n_u8(0x0F)),       \
      [weights] "w"(vld1q_u8(kBitOfByte.data())), [first0] "r"(kExpandFirstAt0.data()), \
      [second0] "r"(kExpandSecondAt0.data()), [first1] "r"(kExpandFirstAt1.data()),     \
      [second1] "r"(kExpandSecondAt1.data()), [lengths] "r"(kExpandedLength.data())
#define TEXTCODECS_EXPAND_CLOBBERS                                                                                 \
  "v0", "v1", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", \
      "v27", "v28", "v29", "v30", "v31", "cc", "memory"

// Encodes whole 64-byte blocks from `from` while at least 64 input bytes remain before
// `inEnd` and `to` has room for a block's reach (the last group's 32-byte store begins
// at most 7 * 24 bytes in) before `outEnd`. Advances both pointers.
constexpr std::size_t kBlockReach = 7 * 24 + 32;
TEXTCODECS_INLINE void ExpandBlocks(const Byte*& from, const Byte* inEnd, Byte*& to, Byte* outEnd) {
  if (inEnd - from < 64 || outEnd - to < static_cast<std::ptrdiff_t>(kBlockReach)) return;
  const Byte* const lastIn = inEnd - 64;
  Byte* const lastOut = outEnd - kBlockReach;
  std::uint64_t bits, row8, length;
  __asm__ volatile(
      "0:\n"
      "ldp q24, q28, [%[from], #32]\n"
      "ldp q16, q20, [%[from]], #64\n" TEXTCODECS_CLASSIFY("v16", "v17", "v18", "v19", "v4") TEXTCODECS_CLASSIFY("v20", "v21", "v22", "v23", "v5") TEXTCODECS_CLASSIFY("v24", "v25", "v26", "v27", "v6") TEXTCODECS_CLASSIFY("v28", "v29", "v30", "v31", "v7")
      "addp v4.16b, v4.16b, v5.16b\n"
      "addp v6.16b, v6.16b, v7.16b\n"
      "addp v4.16b, v4.16b, v6.16b\n"
      "addp v4.16b, v4.16b, v4.16b\n"
      "fmov %[bits], d4\n"
      "cmn %[bits], #1\n"
      "b.ne 1f\n"
      "stp q16, q20, [%[to]]\n"
      "stp q24, q28, [%[to], #32]\n"
      "add %[to], %[to], #64\n"
      "b 2f\n"
      "1:\n" TEXTCODECS_EXPAND_GROUP("v16", "v19", "0", "0") TEXTCODECS_EXPAND_GROUP("v16", "v19", "8", "1")
          TEXTCODECS_EXPAND_GROUP("v20", "v23", "16", "0") TEXTCODECS_EXPAND_GROUP("v20", "v23", "24", "1")
              TEXTCODECS_EXPAND_GROUP("v24", "v27", "32", "0") TEXTCODECS_EXPAND_GROUP("v24", "v27", "40", "1")
                  TEXTCODECS_EXPAND_GROUP("v28", "v31", "48", "0") TEXTCODECS_EXPAND_GROUP("v28", "v31", "56", "1")
      "2:\n"
      "cmp %[from], %[lastIn]\n"
      "b.hi 3f\n"
      "cmp %[to], %[lastOut]\n"
      "b.ls 0b\n"
      "3:\n"
      : [from] "+r"(from), [to] "+r"(to), [bits] "=&r"(bits), [row8] "=&r"(row8), [length] "=&r"(length)
      : [lastIn] "r"(lastIn), [lastOut] "r"(lastOut), TEXTCODECS_EXPAND_OPERANDS
      : TEXTCODECS_EXPAND_CLOBBERS);
}

// The most one 16-byte block's expansion writes: its second group's 32-byte store begins
// at most 24 bytes in.
constexpr std::size_t kExpandReach = 24 + 32;

// Writes the expansion of the 16 bytes at `from` at `to`: up to kExpandReach bytes, of
// which the first 16 + 2 * (16 - plain) are the result. Returns the plain bits.
TEXTCODECS_INLINE unsigned ExpandBlock(const Byte* from, Byte* to) {
  std::uint64_t bits, row8, length;
  __asm__ volatile(
      "ldr q16, [%[from]]\n" TEXTCODECS_CLASSIFY("v16", "v17", "v18", "v19", "v4")
      "addp v4.16b, v4.16b, v4.16b\n"
      "addp v4.16b, v4.16b, v4.16b\n"
      "addp v4.16b, v4.16b, v4.16b\n"
      "umov %w[bits], v4.h[0]\n" TEXTCODECS_EXPAND_GROUP("v16", "v19", "0", "0")
          TEXTCODECS_EXPAND_GROUP("v16", "v19", "8", "1")
      : [to] "+r"(to), [bits] "=&r"(bits), [row8] "=&r"(row8), [length] "=&r"(length)
      : [from] "r"(from), TEXTCODECS_EXPAND_OPERANDS
      : TEXTCODECS_EXPAND_CLOBBERS);
  return static_cast<unsigned>(bits);
}

// The most two 16-byte blocks' expansion writes: the fourth group's 32-byte store
// begins at most 3 * 24 bytes in.
constexpr std::size_t kPairReach = 3 * 24 + 32;

// Writes the expansion of the 32 bytes at `from` at `to`: up to kPairReach bytes, of
// which the first 32 + 2 * (32 - plain) are the result. Returns the plain bits.
TEXTCODECS_INLINE std::uint64_t ExpandPair(const Byte* from, Byte* to) {
  std::uint64_t bits, row8, length;
  __asm__ volatile(
      "ldp q16, q20, [%[from]]\n" TEXTCODECS_CLASSIFY("v16", "v17", "v18", "v19", "v4")
          TEXTCODECS_CLASSIFY("v20", "v21", "v22", "v23", "v5")
      "addp v4.16b, v4.16b, v5.16b\n"
      "addp v4.16b, v4.16b, v4.16b\n"
      "addp v4.16b, v4.16b, v4.16b\n"
      "umov %w[bits], v4.s[0]\n" TEXTCODECS_EXPAND_GROUP("v16", "v19", "0", "0")
          TEXTCODECS_EXPAND_GROUP("v16", "v19", "8", "1") TEXTCODECS_EXPAND_GROUP("v20", "v23", "16", "0")
              TEXTCODECS_EXPAND_GROUP("v20", "v23", "24", "1")
      : [to] "+r"(to), [bits] "=&r"(bits), [row8] "=&r"(row8), [length] "=&r"(length)
      : [from] "r"(from), TEXTCODECS_EXPAND_OPERANDS
      : TEXTCODECS_EXPAND_CLOBBERS);
  return bits;
}

#undef TEXTCODECS_CLASSIFY
#undef TEXTCODECS_EXPAND_GROUP
#undef TEXTCODECS_EXPAND_OPERANDS
#undef TEXTCODECS_EXPAND_CLOBBERS

// One 16-byte block at `from` of which the first `realLength` bytes are input: directly
// when there is room for the expansion's reach, else through a stack block. False when
// the result does not fit.
TEXTCODECS_INLINE bool PutBlock(const Byte* from, std::size_t realLength, Byte*& to, Byte* end) {
  const auto room = static_cast<std::size_t>(end - to);
  alignas(16) Byte buffer[kExpandReach];
  Byte* const target = room >= kExpandReach ? to : buffer;
  const unsigned plainBits = ExpandBlock(from, target);
  const std::size_t plain = static_cast<std::size_t>(__builtin_popcount(plainBits & ((1u << realLength) - 1)));
  const std::size_t length = 3 * realLength - 2 * plain;
  if (target == buffer) {
    if (length > room) return false;
    CopyShort(to, buffer, length);
  }
  to += length;
  return true;
}

}  // namespace

std::uint64_t URLComponentEncodedLength(ByteSpan in) {
  const std::uint64_t n = in.size();
  return 3 * n - 2 * UnreservedCount(in.data(), in.size());
}

bool EncodeURLComponent(ByteSpan in, OutputSpan out) {
  const Byte* p = in.data();
  const Byte* const inEnd = p + in.size();
  Byte* to = out.data();
  Byte* const end = to + out.size();
  ExpandBlocks(p, inEnd, to, end);
  // 32 bytes left, as a short call has them: one expansion, through a stack block
  // unless there is room for its reach.
  if (inEnd - p >= 32) {
    const auto room = static_cast<std::size_t>(end - to);
    alignas(16) Byte buffer[kPairReach];
    Byte* const target = room >= kPairReach ? to : buffer;
    const std::size_t length =
        96 - 2 * static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(ExpandPair(p, target))));
    if (target == buffer) {
      // 32 to 96 bytes, in three moves of 32 that overlap.
      if (length > room) return false;
      vst1q_u8_x2(to, vld1q_u8_x2(buffer));
      if (length > 64) vst1q_u8_x2(to + 32, vld1q_u8_x2(buffer + 32));
      vst1q_u8_x2(to + length - 32, vld1q_u8_x2(buffer + length - 32));
    }
    to += length;
    p += 32;
  }
  for (; inEnd - p >= 16; p += 16) {
    if (!PutBlock(p, 16, to, end)) return false;
  }
  if (p < inEnd) {
    alignas(16) Byte last[16] = {};
    const auto rest = static_cast<std::size_t>(inEnd - p);
    CopyBelow16(last, p, rest);
    if (!PutBlock(last, rest, to, end)) return false;
  }
  return to == end;
}

// -- Decoder -------------------------------------------------------------------------

namespace {

TEXTCODECS_INLINE std::uint64_t PercentBits(const uint8x16x4_t& v) {
  const uint8x16_t percent = vdupq_n_u8('%');
  return BitsOf(vceqq_u8(v.val[0], percent), vceqq_u8(v.val[1], percent), vceqq_u8(v.val[2], percent),
                vceqq_u8(v.val[3], percent));
}

// 0xFF for each byte of 16 whose bit is set in `bits`.
TEXTCODECS_INLINE uint8x16_t BytesOfBits(std::uint64_t bits) {
  const uint8x16_t spread =
      vcombine_u8(vdup_n_u8(static_cast<std::uint8_t>(bits)), vdup_n_u8(static_cast<std::uint8_t>(bits >> 8)));
  return vtstq_u8(spread, Table16(kBitOfByte));
}

// Decodes the 64 bytes at `from` (66 readable): escape values where `starts` (as bytes
// in `startBytes`) has them, then every byte not `dropped`, kept ones first; writes up
// to 64 bytes at `to`.
// Writes the bytes of the 16 at `bytes` whose bits `shift`.. of `dropped` are clear, two
// groups of 8 with one lookup each; each 8-byte store advances by the group's kept count.
template <int kShift>
TEXTCODECS_INLINE Byte* Squeeze16(uint8x16_t bytes, std::uint64_t dropped, Byte* to) {
  std::uint64_t row, kept;
  __asm__ volatile(
      "ubfx %[row], %[dropped], #%[first], #8\n"
      "ldr d0, [%[rows0], %[row], lsl #3]\n"
      "ldrb %w[kept], [%[counts], %[row]]\n"
      "tbl v0.8b, {%[bytes].16b}, v0.8b\n"
      "st1 {v0.8b}, [%[to]], %[kept]\n"
      "ubfx %[row], %[dropped], #%[second], #8\n"
      "ldr d0, [%[rows1], %[row], lsl #3]\n"
      "ldrb %w[kept], [%[counts], %[row]]\n"
      "tbl v0.8b, {%[bytes].16b}, v0.8b\n"
      "st1 {v0.8b}, [%[to]], %[kept]\n"
      : [to] "+r"(to), [row] "=&r"(row), [kept] "=&r"(kept)
      : [bytes] "w"(bytes), [dropped] "r"(dropped), [first] "i"(kShift), [second] "i"(kShift + 8),
        [rows0] "r"(kCompactAt0.data()), [rows1] "r"(kCompactAt1.data()), [counts] "r"(kKeptCount.data())
      : "v0", "memory");
  return to;
}

TEXTCODECS_INLINE Byte* SqueezeBlock(const Byte* from, const uint8x16x4_t& v, const uint8x16_t (&startBytes)[4],
                                     std::uint64_t dropped, Byte* to) {
  const uint8x16x4_t highTable = Table64(kHighDigit), lowTable = Table64(kLowDigit);
  const uint8x16_t digitBase = vdupq_n_u8(0x30);
  const uint8x16x4_t highs = vld1q_u8_x4(from + 1), lows = vld1q_u8_x4(from + 2);
  uint8x16_t bytes[4];
  for (unsigned k = 0; k < 4; ++k) {
    const uint8x16_t value = vorrq_u8(vqtbl4q_u8(highTable, vsubq_u8(highs.val[k], digitBase)),
                                      vqtbl4q_u8(lowTable, vsubq_u8(lows.val[k], digitBase)));
    bytes[k] = vbslq_u8(startBytes[k], value, v.val[k]);
  }
  to = Squeeze16<0>(bytes[0], dropped, to);
  to = Squeeze16<16>(bytes[1], dropped, to);
  to = Squeeze16<32>(bytes[2], dropped, to);
  return Squeeze16<48>(bytes[3], dropped, to);
}

// One 64-byte block's kept bytes at `to`, through a stack block when fewer than 64 bytes
// of room remain (`count` of them, computed only then). False when they do not fit.
template <typename Count>
TEXTCODECS_INLINE bool PutBlock(const Byte* from, const uint8x16x4_t& v, const uint8x16_t (&startBytes)[4],
                                std::uint64_t dropped, Count count, Byte*& to, Byte* end) {
  const auto room = static_cast<std::size_t>(end - to);
  if (__builtin_expect(room >= 64, 1)) {
    to = SqueezeBlock(from, v, startBytes, dropped, to);
    return true;
  }
  const std::size_t kept = count();
  if (kept > room) return false;
  alignas(16) Byte buffer[64];
  SqueezeBlock(from, v, startBytes, dropped, buffer);
  CopyShort(to, buffer, kept);
  to += kept;
  return true;
}

TEXTCODECS_INLINE std::size_t PopCount(std::uint64_t bits) {
  return static_cast<std::size_t>(__builtin_popcountll(bits));
}

// Counts the escapes of whole pairs of 64-byte blocks from `q` until `end`, as long as
// no "%" stands within two bytes of another (then every "%" begins an escape): their
// "%"s' bit counts go into the lanes of `counted`, the last escapes' cover into
// `covered`. Stops at `end` or at the first pair where a "%" does, leaving `q` there.
TEXTCODECS_INLINE void CountFreePairs(const Byte*& q, const Byte* end, std::uint64_t& covered, uint16x8_t& counted) {
  std::uint64_t low, high, lowHeld, highHeld, lowCover;
  __asm__ volatile(
      "0:\n"
      "ld1 {v16.16b-v19.16b}, [%[q]], #64\n"
      "ld1 {v20.16b-v23.16b}, [%[q]], #64\n"
      "cmeq v16.16b, v16.16b, %[percent].16b\n"
      "cmeq v17.16b, v17.16b, %[percent].16b\n"
      "cmeq v18.16b, v18.16b, %[percent].16b\n"
      "cmeq v19.16b, v19.16b, %[percent].16b\n"
      "cmeq v20.16b, v20.16b, %[percent].16b\n"
      "cmeq v21.16b, v21.16b, %[percent].16b\n"
      "cmeq v22.16b, v22.16b, %[percent].16b\n"
      "cmeq v23.16b, v23.16b, %[percent].16b\n"
      "and v16.16b, v16.16b, %[weights].16b\n"
      "and v17.16b, v17.16b, %[weights].16b\n"
      "and v18.16b, v18.16b, %[weights].16b\n"
      "and v19.16b, v19.16b, %[weights].16b\n"
      "and v20.16b, v20.16b, %[weights].16b\n"
      "and v21.16b, v21.16b, %[weights].16b\n"
      "and v22.16b, v22.16b, %[weights].16b\n"
      "and v23.16b, v23.16b, %[weights].16b\n"
      "addp v16.16b, v16.16b, v17.16b\n"
      "addp v18.16b, v18.16b, v19.16b\n"
      "addp v20.16b, v20.16b, v21.16b\n"
      "addp v22.16b, v22.16b, v23.16b\n"
      "addp v16.16b, v16.16b, v18.16b\n"
      "addp v20.16b, v20.16b, v22.16b\n"
      "addp v16.16b, v16.16b, v20.16b\n"
      "fmov %[low], d16\n"
      "mov %[high], v16.d[1]\n"
      // A "%" held: one of the two bytes before it is a "%" or held from the block before.
      "lsl %[lowHeld], %[low], #1\n"
      "orr %[lowHeld], %[lowHeld], %[low], lsl #2\n"
      "orr %[lowHeld], %[lowHeld], %[covered]\n"
      "and %[lowHeld], %[lowHeld], %[low]\n"
      "lsr %[lowCover], %[low], #62\n"
      "orr %[lowCover], %[lowCover], %[low], lsr #63\n"
      "lsl %[highHeld], %[high], #1\n"
      "orr %[highHeld], %[highHeld], %[high], lsl #2\n"
      "orr %[highHeld], %[highHeld], %[lowCover]\n"
      "and %[highHeld], %[highHeld], %[high]\n"
      "orr %[highHeld], %[highHeld], %[lowHeld]\n"
      "cbnz %[highHeld], 8f\n"
      "cnt v16.16b, v16.16b\n"
      "uadalp %[counted].8h, v16.16b\n"
      "lsr %[covered], %[high], #62\n"
      "orr %[covered], %[covered], %[high], lsr #63\n"
      "cmp %[q], %[end]\n"
      "b.ne 0b\n"
      "b 9f\n"
      "8:\n"
      "sub %[q], %[q], #128\n"
      "9:\n"
      : [q] "+r"(q), [covered] "+r"(covered), [counted] "+w"(counted), [low] "=&r"(low), [high] "=&r"(high),
        [lowHeld] "=&r"(lowHeld), [highHeld] "=&r"(highHeld), [lowCover] "=&r"(lowCover)
      : [end] "r"(end), [percent] "w"(vdupq_n_u8('%')), [weights] "w"(vld1q_u8(kBitOfByte.data()))
      : "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "cc", "memory");
}

}  // namespace

std::uint64_t URLComponentDecodedLength(ByteSpan in) {
  const Byte* p = in.data();
  const std::size_t n = in.size();
  std::uint64_t covered = 0, escapes = 0;
  // Pairs of blocks that hold neither of the input's last two bytes.
  const std::size_t pairs = n >= 130 ? (n - 130) / 128 + 1 : 0;
  const Byte* q = p;
  const Byte* const pairsEnd = p + 128 * pairs;
  while (q != pairsEnd) {
    // Each 16-bit lane of `counted` takes at most 16 a pair.
    const auto chunkPairs = static_cast<std::size_t>(pairsEnd - q) / 128;
    const Byte* const chunkEnd = q + 128 * (chunkPairs < 4095 ? chunkPairs : 4095);
    uint16x8_t counted = vdupq_n_u16(0);
    while (q != chunkEnd) {
      CountFreePairs(q, chunkEnd, covered, counted);
      if (q == chunkEnd) break;
      // Some "%" stands within two bytes of another: this pair one escape at a time.
      const std::uint64_t lowStarts = EscapeStarts<true>(PercentBits(vld1q_u8_x4(q)), covered);
      const std::uint64_t highStarts = EscapeStarts<true>(PercentBits(vld1q_u8_x4(q + 64)), CarriedCover(lowStarts));
      escapes += PopCount(lowStarts) + PopCount(highStarts);
      covered = CarriedCover(highStarts);
      q += 128;
    }
    escapes += vaddlvq_u16(counted);
  }
  auto i = static_cast<std::size_t>(q - p);
  for (; n - i >= 66; i += 64) {
    const std::uint64_t starts = EscapeStarts<true>(PercentBits(vld1q_u8_x4(p + i)), covered);
    escapes += PopCount(starts);
    covered = CarriedCover(starts);
  }
  if (i < n) {
    TailBlock tail;
    const std::size_t rest = n - i;
    LoadTail(tail, p + i, rest);
    for (std::size_t at = 0; at < rest; at += 64) {
      const std::size_t length = rest - at < 64 ? rest - at : 64;
      const std::uint64_t percents = PercentBits(vld1q_u8_x4(tail.bytes + at)) & MayBegin(length, rest - at - length);
      const std::uint64_t starts = EscapeStarts<true>(percents, covered);
      escapes += PopCount(starts);
      covered = CarriedCover(starts);
    }
  }
  return n - 2 * escapes;
}

bool DecodeURLComponent(ByteSpan in, OutputSpan out) {
  const Byte* p = in.data();
  const std::size_t n = in.size();
  Byte* to = out.data();
  Byte* const end = to + out.size();
  std::uint64_t covered = 0;
  const uint8x16_t percent = vdupq_n_u8('%');
  // Blocks whose escapes' digits lie inside the input: 66 bytes readable.
  const Byte* const blocksEnd = p + (n >= 66 ? (n - 66) / 64 * 64 + 64 : 0);
  const Byte* q = p;
  for (; q != blocksEnd; q += 64) {
    const uint8x16x4_t v = vld1q_u8_x4(q);
    // Inside the input every "%" an escape does not hold begins one, so the "%" bytes
    // serve as the starts' byte mask.
    const uint8x16_t percents[4] = {vceqq_u8(v.val[0], percent), vceqq_u8(v.val[1], percent),
                                    vceqq_u8(v.val[2], percent), vceqq_u8(v.val[3], percent)};
    const std::uint64_t percentBits = BitsOf(percents[0], percents[1], percents[2], percents[3]);
    if ((percentBits | covered) == 0 && end - to >= 64) {
      vst1q_u8_x4(to, v);
      to += 64;
      continue;
    }
    const std::uint64_t starts = EscapeStarts<true>(percentBits, covered);
    const std::uint64_t dropped = DroppedBytes(starts, covered);
    if (!PutBlock(
            q, v, percents, dropped, [dropped] { return 64 - PopCount(dropped); }, to, end))
      return false;
    covered = CarriedCover(starts);
  }
  const auto i = static_cast<std::size_t>(q - p);
  if (i < n) {
    TailBlock tail;
    const std::size_t rest = n - i;
    LoadTail(tail, p + i, rest);
    for (std::size_t at = 0; at < rest; at += 64) {
      const Byte* block = tail.bytes + at;
      const std::size_t length = rest - at < 64 ? rest - at : 64;
      const uint8x16x4_t v = vld1q_u8_x4(block);
      const std::uint64_t starts = EscapeStarts<true>(PercentBits(v) & MayBegin(length, rest - at - length), covered);
      const std::uint64_t dropped = DroppedBytes(starts, covered) & LowBits(length);
      const uint8x16_t startBytes[4] = {BytesOfBits(starts & 0xFFFF), BytesOfBits(starts >> 16 & 0xFFFF),
                                        BytesOfBits(starts >> 32 & 0xFFFF), BytesOfBits(starts >> 48 & 0xFFFF)};
      const std::size_t kept = PopCount(~dropped & LowBits(length));
      Byte* const blockEnd = to + kept;
      if (!PutBlock(
              block, v, startBytes, dropped, [kept] { return kept; }, to, end))
        return false;
      to = blockEnd;  // the padding's bytes written after the kept ones do not count
      covered = CarriedCover(starts);
    }
  }
  return to == end;
}

#undef TEXTCODECS_INLINE

}  // namespace codecs::neon

#endif  // defined(__aarch64__)
