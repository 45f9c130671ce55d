// Quoted-printable with NEON, 64 input bytes at a time: each block's bytes are sorted
// into classes by compares, one 64-bit mask per class, and the rules that look at a
// neighbour (white space before a line end, a lone CR or LF, the bytes an "=" takes)
// are shifts of those masks with a bit carried over from the block before. The
// encoder's line state (the column, a soft break owed to the next block) is carried
// the same way; its soft breaks are found a line at a time, not a byte at a time.
// The mask arithmetic and the write loops are codecs/QuotedPrintableMasks.h's, shared
// with the AVX2 kernels; this file holds the NEON steps.

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/QuotedPrintable.h"
#include "codecs/QuotedPrintableMasks.h"

namespace codecs::neon {
// Instruction set intrinsics are what this file is for.
// NOLINTBEGIN(portability-simd-intrinsics)
namespace {

using qpmasks::DecodeClasses;
using qpmasks::Mask;

uint8x16_t Splat(unsigned char c) { return vdupq_n_u8(c); }

// The 64 bytes at `p` split four ways by vld4q: vector k holds bytes k, k + 4, k + 8...
using Quarters = uint8x16x4_t;
Quarters LoadQuarters(const unsigned char* p) { return vld4q_u8(p); }

// One bit per byte, in byte order, of compare results on the quarters of a block: shift-
// inserts gather the four bytes of each lane into a nibble, a narrowing shift packs the
// nibbles of two lanes into a byte.
Mask ByteMask(const Quarters& m) {
  const uint8x16_t m01 = vsriq_n_u8(m.val[1], m.val[0], 1);
  const uint8x16_t m23 = vsriq_n_u8(m.val[3], m.val[2], 1);
  const uint8x16_t nibbles = vsriq_n_u8(m23, m01, 2);
  const uint8x16_t both = vsriq_n_u8(nibbles, nibbles, 4);
  return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(both), 4)), 0);
}

// Hex digit values of 16 bytes: 0-9, A-F, a-f, and 0 for any other byte.
uint8x16_t HexValues(uint8x16_t v) {
  const uint8x16_t digit = vsubq_u8(v, Splat('0'));
  const uint8x16_t letter = vsubq_u8(vorrq_u8(v, Splat(0x20)), Splat('a'));
  return vorrq_u8(vandq_u8(digit, vcleq_u8(digit, Splat(9))),
                  vandq_u8(vaddq_u8(letter, Splat(10)), vcleq_u8(letter, Splat(5))));
}

// The NEON steps of the quoted-printable kernels.
struct Neon {
  // Copies `n` bytes 32 at a time: reads and writes up to 31 bytes past both ends.
  static void CopyRun(unsigned char* out, const unsigned char* in, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 32) vst1q_u8_x2(out + i, vld1q_u8_x2(in + i));
  }

  [[gnu::always_inline]] static DecodeClasses ClassifyForDecoding(const unsigned char* p) {
    const Quarters v = LoadQuarters(p);
    Quarters equals;
    Quarters space;
    Quarters cr;
    Quarters lf;
    for (std::size_t k = 0; k < 4; ++k) {
      const uint8x16_t b = v.val[k];
      equals.val[k] = vceqq_u8(b, Splat('='));
      space.val[k] = vorrq_u8(vceqq_u8(b, Splat(' ')), vceqq_u8(b, Splat('\t')));
      cr.val[k] = vceqq_u8(b, Splat('\r'));
      lf.val[k] = vceqq_u8(b, Splat('\n'));
    }
    DecodeClasses c;
    c.equals = ByteMask(equals);
    c.space = ByteMask(space);
    c.cr = ByteMask(cr);
    c.lf = ByteMask(lf);
    return c;
  }

  // Writes the kept bytes of a block, each "=" replaced by the value of the two bytes
  // after it; reads 66 bytes at `p`, writes up to 8 past the kept bytes.
  [[gnu::always_inline]] static unsigned char* CompactBlock(const unsigned char* p, Mask keep, unsigned char* out) {
    for (std::size_t k = 0; k < 4; ++k) {
      const unsigned char* q = p + 16 * k;
      const uint8x16_t raw = vld1q_u8(q);
      const uint8x16_t value = vorrq_u8(vshlq_n_u8(HexValues(vld1q_u8(q + 1)), 4), HexValues(vld1q_u8(q + 2)));
      const uint8x16_t bytes = vbslq_u8(vceqq_u8(raw, Splat('=')), value, raw);
      const auto low = static_cast<unsigned>(keep >> (16 * k) & 0xFF);
      const auto high = static_cast<unsigned>(keep >> (16 * k + 8) & 0xFF);
      vst1_u8(out, vqtbl1_u8(bytes, vld1_u8(qpmasks::kCompact.lanes[low])));
      out += __builtin_popcount(low);
      vst1_u8(out, vqtbl1_u8(bytes, vadd_u8(vld1_u8(qpmasks::kCompact.lanes[high]), vdup_n_u8(8))));
      out += __builtin_popcount(high);
    }
    return out;
  }
};

}  // namespace
// NOLINTEND(portability-simd-intrinsics)

std::uint64_t QuotedPrintableDecodedLength(ByteSpan in) { return qpmasks::DecodedLength<Neon>(in.data(), in.size()); }
bool DecodeQuotedPrintable(ByteSpan in, OutputSpan out) {
  return qpmasks::Decode<Neon>(in.data(), in.size(), out.data(), out.size());
}

}  // namespace codecs::neon
