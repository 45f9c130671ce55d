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

using qpmasks::EncodeClasses;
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

// A byte's class for the encoder is the AND of a lookup by its high nibble and one by
// its low nibble. Printable bytes need four bits (rows 4-6 whole, rows 2, 3 and 7 less
// " ", ".", "=" and DEL); space, tab, LF and CR one each, CR in bit 7, where the mask
// gathering reads it without a test.
constexpr unsigned char kPlainBits = 0x0F;
constexpr unsigned char kSpaceBits = 0x30;
constexpr unsigned char kLFBit = 0x40;

// Table lookups that spread 4 bytes into 4 to 12 output bytes, from four 16-byte
// sources: raw bytes, high digits, low digits, "=". Row m escapes the bytes of m's
// bits, for the first 4 bytes of the sources; the lookup adds the group's offset.
struct ExpandShuffles {
  std::uint8_t lanes[16][16];
  std::uint8_t length[16];
};
constexpr ExpandShuffles kExpand = [] {
  ExpandShuffles s{};
  for (int m = 0; m < 16; ++m) {
    int o = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      if ((m >> k & 1) != 0) {
        s.lanes[m][o++] = 48;
        s.lanes[m][o++] = static_cast<std::uint8_t>(16 + k);
        s.lanes[m][o++] = static_cast<std::uint8_t>(32 + k);
      } else {
        s.lanes[m][o++] = static_cast<std::uint8_t>(k);
      }
    }
    s.length[m] = static_cast<std::uint8_t>(o);
    while (o < 16) s.lanes[m][o++] = 0x80;
  }
  return s;
}();

// The NEON steps of the quoted-printable kernels.
struct Neon {
  // Copies `n` bytes 32 at a time: reads and writes up to 31 bytes past both ends.
  static void CopyRun(unsigned char* out, const unsigned char* in, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 32) vst1q_u8_x2(out + i, vld1q_u8_x2(in + i));
  }

  [[gnu::always_inline]] static EncodeClasses ClassifyForEncoding(const unsigned char* p) {
    const uint8x16_t byHigh = {0xE0, 0, 0x12, 0x04, 0x01, 0x01, 0x01, 0x08, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint8x16_t byLow = {0x1D, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
                              0x0F, 0x2F, 0x4F, 0x0F, 0x0F, 0x8B, 0x0D, 0x07};
    const Quarters v = LoadQuarters(p);
    Quarters plain;
    Quarters space;
    Quarters cr;
    Quarters lf;
    for (std::size_t k = 0; k < 4; ++k) {
      const uint8x16_t b = v.val[k];
      const uint8x16_t cls =
          vandq_u8(vqtbl1q_u8(byHigh, vshrq_n_u8(b, 4)), vqtbl1q_u8(byLow, vandq_u8(b, Splat(0x0F))));
      plain.val[k] = vtstq_u8(cls, Splat(kPlainBits));
      space.val[k] = vtstq_u8(cls, Splat(kSpaceBits));
      lf.val[k] = vtstq_u8(cls, Splat(kLFBit));
      cr.val[k] = cls;
    }
    EncodeClasses c;
    c.plain = ByteMask(plain);
    c.space = ByteMask(space);
    c.cr = ByteMask(cr);
    c.lf = ByteMask(lf);
    return c;
  }

  // Writes bytes [0, n) of `in` with the escapes of `escape`'s bits, 16 input bytes at a
  // time; reads up to 15 bytes past `n` and writes up to 52 past the exact output, which
  // the caller's next write covers.
  [[gnu::always_inline]] static unsigned char* ExpandSegment(const unsigned char* in, int n, Mask escape,
                                                             unsigned char* out) {
    const uint8x16_t digits = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    for (int c = 0; c < n; c += 16) {
      const uint8x16_t raw = vld1q_u8(in + c);
      const uint8x16x4_t sources = {
          {raw, vqtbl1q_u8(digits, vshrq_n_u8(raw, 4)), vqtbl1q_u8(digits, vandq_u8(raw, Splat(0x0F))), Splat('=')}};
      const auto bits = static_cast<unsigned>(escape >> c);
      for (int g = 0; g < 4; ++g) {
        const unsigned m = bits >> (4 * g) & 15;
        const uint8x16_t lookup = vaddq_u8(vld1q_u8(kExpand.lanes[m]), Splat(static_cast<unsigned char>(4 * g)));
        vst1q_u8(out, vqtbl4q_u8(sources, lookup));
        out += kExpand.length[m];
      }
    }
    return out;
  }
};

}  // namespace
// NOLINTEND(portability-simd-intrinsics)

std::uint64_t QuotedPrintableEncodedLength(ByteSpan in) { return qpmasks::EncodedLength<Neon>(in.data(), in.size()); }
bool EncodeQuotedPrintable(ByteSpan in, OutputSpan out) {
  return qpmasks::Encode<Neon>(in.data(), in.size(), out.data(), out.size());
}

}  // namespace codecs::neon
