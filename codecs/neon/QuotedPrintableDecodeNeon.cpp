// Quoted-printable decoding with NEON. A block's bytes, loaded as four de-interleaved
// quarters, get a class by one 64-entry table lookup (every byte that matters is below
// 0x40): what the byte is when it is looked at, when it is the byte after one looked
// at, and when it is two bytes after. The three roles of each byte and its two next
// bytes, put side by side by bit selects, index a second table that says what the
// byte does under the regular-block rules of codecs/QuotedPrintableDecodeMasks.h:
// removes 2 bytes (an escape), 3 (a soft break), or makes the block irregular. In
// the de-interleaved quarters, the byte after each byte of quarter k is the same lane
// of quarter k + 1, so only the last quarters need a lane shift.

#include <arm_neon.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "codecs/QuotedPrintable.h"
#include "codecs/QuotedPrintableDecodeMasks.h"
#include "codecs/QuotedPrintableRuns.h"
#include "codecs/neon/BlockEnds.h"
#include "codecs/neon/ByteMasks.h"

namespace codecs::neon {
// Instruction set intrinsics are what this file is for.
// NOLINTBEGIN(portability-simd-intrinsics)
namespace {

using qpdecode::Mask;

struct Table64 {
  std::uint8_t v[64];
};

// Roles, 2 bits each. Looked at (bits 0-1): 1 "=", 2 white space. As the next byte
// (bits 2-3): 1 "=" or white space, 2 CR, 3 LF. Two bytes on (bits 4-5): 1 "=" or
// white space, 2 LF.
constexpr unsigned kEquals = 1;
constexpr unsigned kSpace = 2;
constexpr unsigned kHeld = 1;
constexpr unsigned kNextCR = 2;
constexpr unsigned kNextLF = 3;
constexpr unsigned kAfterLF = 2;

constexpr Table64 kRoles = [] {
  Table64 t{};
  for (unsigned b = 0; b < 64; ++b) {
    unsigned here = 0;
    unsigned next = 0;
    unsigned after = 0;
    if (b == '=' || b == ' ' || b == '\t') {
      here = b == '=' ? kEquals : kSpace;
      next = kHeld;
      after = kHeld;
    } else if (b == '\r') {
      next = kNextCR;
    } else if (b == '\n') {
      next = kNextLF;
      after = kAfterLF;
    }
    t.v[b] = static_cast<std::uint8_t>(here | next << 2 | after << 4);
  }
  return t;
}();

enum class Effect { kNone, kEscape, kSoftBreak, kIrregular };

constexpr Effect EffectOf(unsigned roles) {
  const unsigned here = roles & 3;
  const unsigned next = roles >> 2 & 3;
  const unsigned after = roles >> 4 & 3;
  if (here == kEquals) {
    if (next == kHeld || after == kHeld || next == kNextLF) return Effect::kIrregular;
    if (next == kNextCR) return after == kAfterLF ? Effect::kSoftBreak : Effect::kIrregular;
    return Effect::kEscape;
  }
  if (here == kSpace && (next == kNextCR || next == kNextLF)) return Effect::kIrregular;
  return Effect::kNone;
}

// For the measuring pass: the bytes each "=" removes, 0x20 for irregular (four of them
// per lane still add up to less than 0x100, and regular lanes to less than 0x20).
constexpr std::uint8_t kIrregularCount = 0x20;
constexpr Table64 kRemoved = [] {
  Table64 t{};
  for (unsigned r = 0; r < 64; ++r) {
    const Effect e = EffectOf(r);
    t.v[r] = e == Effect::kEscape ? 2 : e == Effect::kSoftBreak ? 3 : e == Effect::kIrregular ? kIrregularCount : 0;
  }
  return t;
}();

// For the filling pass: bit 7 for each "=", and bit 6 as well for irregular, which
// makes it the largest.
constexpr std::uint8_t kStart = 0x80;
constexpr std::uint8_t kIrregularStart = 0xC0;
constexpr Table64 kStarts = [] {
  Table64 t{};
  for (unsigned r = 0; r < 64; ++r) {
    const Effect e = EffectOf(r);
    t.v[r] = e == Effect::kEscape || e == Effect::kSoftBreak ? kStart : e == Effect::kIrregular ? kIrregularStart : 0;
  }
  return t;
}();

uint8x16x4_t LoadTable(const Table64& t) { return vld1q_u8_x4(t.v); }

// The roles of the bytes of the block at `p`, by quarters.
[[gnu::always_inline]] inline uint8x16x4_t Roles(const unsigned char* p) {
  const uint8x16x4_t roles = LoadTable(kRoles);
  const uint8x16x4_t v = vld4q_u8(p);
  uint8x16x4_t c;
  for (std::size_t k = 0; k < 4; ++k) c.val[k] = vqtbl4q_u8(roles, v.val[k]);
  return c;
}

// The roles of the bytes [base, length), the input's last, fewer than 64, by quarters
// as Roles gives them, and of CR after them.
[[gnu::always_inline]] inline uint8x16x4_t RolesOfEnd(const unsigned char* in, std::size_t length, std::size_t base) {
  const uint8x16x4_t roles = LoadTable(kRoles);
  const uint8x16x4_t v = DeinterleavedEnd(in, length, base, '\r');
  uint8x16x4_t c;
  for (std::size_t k = 0; k < 4; ++k) c.val[k] = vqtbl4q_u8(roles, v.val[k]);
  return c;
}

// The effect of every byte of a block, by quarters, under `effects`; lane 0 of the next
// block's first two quarters holds the roles of the two bytes after the block.
[[gnu::always_inline]] inline uint8x16x4_t Effects(const uint8x16x4_t& c, const uint8x16x4_t& ahead,
                                                   const uint8x16x4_t& effects) {
  const uint8x16_t next3 = vextq_u8(c.val[0], ahead.val[0], 1);
  const uint8x16_t next[4] = {c.val[1], c.val[2], c.val[3], next3};
  const uint8x16_t after[4] = {c.val[2], c.val[3], next3, vextq_u8(c.val[1], ahead.val[1], 1)};
  const uint8x16_t nextBits = vdupq_n_u8(0x0C);
  const uint8x16_t afterBits = vdupq_n_u8(0x30);
  uint8x16x4_t z;
  for (std::size_t k = 0; k < 4; ++k) {
    const uint8x16_t r = vbslq_u8(afterBits, after[k], vbslq_u8(nextBits, next[k], c.val[k]));
    z.val[k] = vqtbl4q_u8(effects, r);
  }
  return z;
}

struct NeonDecoding {
  using Classes = uint8x16x4_t;

  [[gnu::always_inline]] static uint8x16x4_t Classify(const unsigned char* p) { return Roles(p); }

  // Short inputs from this length on go by the block rules (see qpdecode::ScanShort);
  // below it, the walk of the few runs such an input has takes fewer instructions.
  static constexpr std::size_t kShortFrom = 24;
  [[gnu::always_inline]] static uint8x16x4_t ClassifyEnd(const unsigned char* in, std::size_t length,
                                                         std::size_t base) {
    return RolesOfEnd(in, length, base);
  }
  [[gnu::always_inline]] static uint8x16x4_t PastEnd() {
    const uint8x16_t cr = vdupq_n_u8(kRoles.v[static_cast<unsigned char>('\r')]);
    return {{cr, cr, cr, cr}};
  }

  [[gnu::always_inline]] static uint8x16_t Removed(const uint8x16x4_t& here, const uint8x16x4_t& next) {
    const uint8x16x4_t z = Effects(here, next, LoadTable(kRemoved));
    return vaddq_u8(vaddq_u8(z.val[0], z.val[1]), vaddq_u8(z.val[2], z.val[3]));
  }

  [[gnu::always_inline]] static qpdecode::BlockMeasure Measure(const uint8x16x4_t& here, const uint8x16x4_t& next) {
    const uint8x16_t removed = Removed(here, next);
    return {vaddvq_u8(removed), vmaxvq_u8(removed) >= kIrregularCount};
  }

  // Blocks measured together: lanes add up to at most 8 * 12 for regular blocks of a
  // group, and the largest lane of any block shows an irregular one.
  struct Tally {
    uint8x16_t removed;
    uint8x16_t largest;
  };
  [[gnu::always_inline]] static void Add(Tally& t, const uint8x16x4_t& here, const uint8x16x4_t& next) {
    const uint8x16_t removed = Removed(here, next);
    t.removed = vaddq_u8(t.removed, removed);
    t.largest = vmaxq_u8(t.largest, removed);
  }
  [[gnu::always_inline]] static qpdecode::BlockMeasure Settle(const Tally& t) {
    return {vaddlvq_u8(t.removed), vmaxvq_u8(t.largest) >= kIrregularCount};
  }

  [[gnu::always_inline]] static qpdecode::BlockScan Scan(const uint8x16x4_t& here, const uint8x16x4_t& next) {
    const uint8x16x4_t z = Effects(here, next, LoadTable(kStarts));
    const uint8x16_t any = vorrq_u8(vorrq_u8(z.val[0], z.val[1]), vorrq_u8(z.val[2], z.val[3]));
    return {ByteMask(z), (vmaxvq_u8(any) & (kIrregularStart - kStart)) != 0};
  }

  // The walks' run search: 16 bytes a compare while 16 fit before `end`, a narrowing
  // shift packing the matches 4 bits a byte; the last bytes 8 a word.
  [[gnu::always_inline]] static std::size_t CopiedRunEnd(const unsigned char* in, std::size_t pos, std::size_t end) {
    for (; end - pos >= 16; pos += 16) {
      const uint8x16_t v = vld1q_u8(in + pos);
      const uint8x16_t stops = vorrq_u8(vceqq_u8(v, vdupq_n_u8('=')),
                                        vorrq_u8(vceqq_u8(v, vdupq_n_u8('\r')), vceqq_u8(v, vdupq_n_u8('\n'))));
      const std::uint64_t nibbles = vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(stops), 4)), 0);
      if (nibbles != 0) return pos + static_cast<std::size_t>(std::countr_zero(nibbles)) / 4;
    }
    return qpruns::CopiedRunEnd(in, pos, end);
  }

  [[gnu::always_inline]] static void Copy64(unsigned char* out, const unsigned char* in) {
    vst1q_u8_x4(out, vld1q_u8_x4(in));
  }
};

// The "=" of a block loaded as four de-interleaved quarters, and those before a CR,
// added up lane by lane: each block adds at most 4 to a lane of either tally. `next`
// is the byte after the block in every lane.
struct Tallies {
  uint8x16_t equals = vdupq_n_u8(0);
  uint8x16_t softBreaks = vdupq_n_u8(0);
};
constexpr std::size_t kBlocksATally = 255 / 4;
[[gnu::always_inline]] inline void Tally(Tallies& t, const uint8x16x4_t& v, uint8x16_t next) {
  uint8x16_t equals[4];
  uint8x16_t cr[5];
  for (std::size_t k = 0; k < 4; ++k) {
    equals[k] = vceqq_u8(v.val[k], vdupq_n_u8('='));
    cr[k] = vceqq_u8(v.val[k], vdupq_n_u8('\r'));
  }
  // The byte after quarter 3's lane j is quarter 0's lane j + 1, `next` for the last lane.
  cr[4] = vextq_u8(cr[0], vceqq_u8(next, vdupq_n_u8('\r')), 1);
  // A compare gives 0xFF, -1: subtracting it counts.
  t.equals = vsubq_u8(t.equals, vaddq_u8(vaddq_u8(equals[0], equals[1]), vaddq_u8(equals[2], equals[3])));
  t.softBreaks = vsubq_u8(t.softBreaks, vaddq_u8(vaddq_u8(vandq_u8(equals[0], cr[1]), vandq_u8(equals[1], cr[2])),
                                                 vaddq_u8(vandq_u8(equals[2], cr[3]), vandq_u8(equals[3], cr[4]))));
}

}  // namespace
// NOLINTEND(portability-simd-intrinsics)

std::uint64_t GuessQuotedPrintableDecodedLength(ByteSpan in) {
  const unsigned char* const p = in.data();
  const std::size_t n = in.size();
  if (n < 16) return scalar::GuessQuotedPrintableDecodedLength(in);
  constexpr std::size_t kBlock = qpdecode::kBlock;
  std::uint64_t equals = 0;
  std::uint64_t softBreaks = 0;
  const auto add = [&](const Tallies& t) {
    equals += vaddlvq_u8(t.equals);
    softBreaks += vaddlvq_u8(t.softBreaks);
  };
  // Blocks with a byte after them, tallied in runs short enough for the lanes.
  std::size_t at = 0;
  while (n - at > kBlock) {
    Tallies t;
    for (std::size_t b = 0; b < kBlocksATally && n - at > kBlock; ++b, at += kBlock) {
      Tally(t, vld4q_u8(p + at), vld1q_dup_u8(p + at + kBlock));
    }
    add(t);
  }
  // The rest, 1 to 64 bytes, zeros after them.
  Tallies last;
  Tally(last, n - at == kBlock ? vld4q_u8(p + at) : DeinterleavedEnd(p, n, at, 0), vdupq_n_u8(0));
  add(last);
  return qpdecode::GuessFromCounts(p, n, equals, softBreaks);
}

std::uint64_t QuotedPrintableDecodedLength(ByteSpan in) {
  return qpdecode::DecodedLength<NeonDecoding>(in.data(), in.size());
}
bool DecodeQuotedPrintable(ByteSpan in, OutputSpan out) {
  return qpdecode::Decode<NeonDecoding>(in.data(), in.size(), out.data(), out.size());
}

}  // namespace codecs::neon
