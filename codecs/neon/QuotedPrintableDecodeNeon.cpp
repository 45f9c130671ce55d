// Quoted-printable decoding with NEON: the byte classes of each 64-byte block by
// compares on its four de-interleaved quarters, gathered into one bit per byte, and
// runs copied 64 bytes at a time. The block rules and the write loop are
// codecs/QuotedPrintableDecodeMasks.h's, shared with the AVX2 kernel.

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "codecs/QuotedPrintable.h"
#include "codecs/QuotedPrintableDecodeMasks.h"

namespace codecs::neon {
// Instruction set intrinsics are what this file is for.
// NOLINTBEGIN(portability-simd-intrinsics)
namespace {

using qpdecode::DecodeClasses;
using qpdecode::Mask;

uint8x16_t Splat(unsigned char c) { return vdupq_n_u8(c); }

// One bit per byte, in byte order, of compare results on the quarters of a block loaded
// by vld4q (vector k holds bytes k, k + 4, k + 8...): shift-inserts gather the four
// bytes of each lane into a nibble, a narrowing shift packs two nibbles into a byte.
Mask ByteMask(const uint8x16x4_t& m) {
  const uint8x16_t m01 = vsriq_n_u8(m.val[1], m.val[0], 1);
  const uint8x16_t m23 = vsriq_n_u8(m.val[3], m.val[2], 1);
  const uint8x16_t nibbles = vsriq_n_u8(m23, m01, 2);
  const uint8x16_t both = vsriq_n_u8(nibbles, nibbles, 4);
  return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(both), 4)), 0);
}

struct NeonDecoding {
  [[gnu::always_inline]] static DecodeClasses Classify(const unsigned char* p) {
    const uint8x16x4_t v = vld4q_u8(p);
    uint8x16x4_t equals;
    uint8x16x4_t space;
    uint8x16x4_t cr;
    uint8x16x4_t lf;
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

  [[gnu::always_inline]] static void Copy64(unsigned char* out, const unsigned char* in) {
    vst1q_u8_x4(out, vld1q_u8_x4(in));
  }
};

}  // namespace
// NOLINTEND(portability-simd-intrinsics)

std::uint64_t QuotedPrintableDecodedLength(ByteSpan in) {
  return qpdecode::DecodedLength<NeonDecoding>(in.data(), in.size());
}
bool DecodeQuotedPrintable(ByteSpan in, OutputSpan out) {
  return qpdecode::Decode<NeonDecoding>(in.data(), in.size(), out.data(), out.size());
}

}  // namespace codecs::neon
