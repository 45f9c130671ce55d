// Quoted-printable encoding with NEON, 64 input bytes at a time: one table lookup
// classes every byte of a quarter of the block, and the rules that look at the next
// byte (white space before a line end, CR before LF) are a shift and an AND of the
// quarter after, since vld4q puts byte i + 1 in the next quarter's lane. Two masks come
// out: the escapes and the hard line breaks. The soft breaks, the line state carried
// between blocks and the write loops are codecs/QuotedPrintableEncodeBlocks.h's, the
// driver that runs the fewest instructions, over the pieces of
// codecs/QuotedPrintableEncodeMasks.h shared with the AVX2 kernel (the scalar walk
// takes inputs shorter than 16 bytes); this file holds the NEON steps.

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "codecs/QuotedPrintable.h"
#include "codecs/QuotedPrintableEncodeBlocks.h"
#include "codecs/QuotedPrintableEncodeMasks.h"
#include "codecs/neon/BlockEnds.h"
#include "codecs/neon/ByteMasks.h"

namespace codecs::neon {
// Instruction set intrinsics are what this file is for.
// NOLINTBEGIN(portability-simd-intrinsics)
namespace {

using qpencode::EncodeClasses;
using qpencode::Mask;

uint8x16_t Splat(unsigned char c) { return vdupq_n_u8(c); }

// The classes of the bytes 0x00-0x3F; every byte from 0x40 up looks up 0, and of those
// only DEL and 0x80-0xFF are escaped, which a saturating add of 1 puts in bit 7.
constexpr unsigned char kEscapedBit = 0x80;  // neither printable nor white space: "=", ".", CR, LF too
constexpr unsigned char kCRBit = 0x40;
constexpr unsigned char kLFBit = 0x20;       // one below kCRBit: a CR whose next byte is LF
constexpr unsigned char kBlankBit = 0x10;    // space, tab
constexpr unsigned char kLineEndBit = 0x08;  // one below kBlankBit: white space before CR or LF
struct LowClassTable {
  unsigned char bytes[64];
};
constexpr LowClassTable kLowClasses = [] {
  LowClassTable t{};
  for (int b = 0; b < 64; ++b) {
    unsigned char c = 0;
    if (b == ' ' || b == '\t') {
      c = kBlankBit;
    } else if (b < 0x21 || b == '=' || b == '.') {
      c = kEscapedBit;
    }
    if (b == '\r') c |= kCRBit | kLineEndBit;
    if (b == '\n') c |= kLFBit | kLineEndBit;
    t.bytes[b] = c;
  }
  return t;
}();

// Each group of 4 bytes spread from four 16-byte sources, raw bytes, high digits, low
// digits, "=": a row serves the first group; the lookup adds the group's offset.
constexpr qpencode::ExpandShuffles kExpand = qpencode::MakeExpandShuffles(16, 32, 48);

// The NEON steps of the quoted-printable encoder.
struct Neon {
  // Copies `n` bytes 32 at a time: reads and writes up to 31 bytes past both ends.
  static void CopyRun(unsigned char* out, const unsigned char* in, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 32) vst1q_u8_x2(out + i, vld1q_u8_x2(in + i));
  }

  // Copies 64 bytes.
  [[gnu::always_inline]] static void Copy64(unsigned char* out, const unsigned char* in) {
    vst1q_u8_x4(out, vld1q_u8_x4(in));
  }

  [[gnu::always_inline]] static EncodeClasses ClassifyForEncoding(const unsigned char* p) {
    return ClassifyBytes(vld4q_u8(p), vld1q_dup_u8(p + qpencode::kBlock));
  }

  // The same for a block that the input's end cuts short or follows too closely for the
  // loads above, in an input of 16 bytes or more: its bytes read in place
  // (codecs/neon/BlockEnds.h), a CR past the end. Out of line, so that its constants
  // take no registers from the block loops.
  [[gnu::noinline]] static EncodeClasses ClassifyEndForEncoding(const unsigned char* in, std::size_t length,
                                                                std::size_t base) {
    if (length - base < qpencode::kBlock) return ClassifyBytes(DeinterleavedEnd(in, length, base, '\r'), Splat('\r'));
    const unsigned char after = qpencode::ByteAfterBlock(in, length, base);
    return ClassifyBytes(vld4q_u8(in + base), Splat(after));
  }

  // A block's bytes as four de-interleaved quarters, and the byte after it in every lane.
  [[gnu::always_inline]] static EncodeClasses ClassifyBytes(const uint8x16x4_t& v, uint8x16_t after) {
    const uint8x16x4_t table = vld1q_u8_x4(kLowClasses.bytes);
    uint8x16_t cls[5];
    for (std::size_t k = 0; k < 4; ++k) cls[k] = vqtbl4q_u8(table, v.val[k]);
    // The byte after quarter 3's lane j is quarter 0's lane j + 1, byte 64 for the last lane.
    cls[4] = vextq_u8(cls[0], vqtbl4q_u8(table, after), 1);
    uint8x16x4_t escaped;
    uint8x16x4_t pairCR;
    for (std::size_t k = 0; k < 4; ++k) {
      // Bit 6: CR before LF; bit 4: white space before CR or LF.
      const uint8x16_t withNext = vandq_u8(cls[k], vshlq_n_u8(cls[k + 1], 1));
      const uint8x16_t high = vorrq_u8(cls[k], vqaddq_u8(v.val[k], Splat(1)));
      escaped.val[k] = vorrq_u8(high, vshlq_n_u8(withNext, 3));
      pairCR.val[k] = vshlq_n_u8(withNext, 1);
    }
    return {ByteMask(escaped), ByteMask(pairCR)};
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

// Below 16 bytes the scalar walk runs fewer instructions than a padded block's
// classification: 304 for both passes over 8 bytes of mail text, against 472; at 16
// bytes the two are even.
constexpr std::size_t kBlocksFrom = 16;

std::uint64_t QuotedPrintableEncodedLength(ByteSpan in) {
  return in.size() < kBlocksFrom ? scalar::QuotedPrintableEncodedLength(in) : QuotedPrintableEncodedLengthByBlocks(in);
}
bool EncodeQuotedPrintable(ByteSpan in, OutputSpan out) {
  return in.size() < kBlocksFrom ? scalar::EncodeQuotedPrintable(in, out) : EncodeQuotedPrintableByBlocks(in, out);
}

std::uint64_t QuotedPrintableEncodedLengthByBlocks(ByteSpan in) {
  return qpencode::blockwise::EncodedLength<Neon>(in.data(), in.size());
}
bool EncodeQuotedPrintableByBlocks(ByteSpan in, OutputSpan out) {
  return qpencode::blockwise::Encode<Neon>(in.data(), in.size(), out.data(), out.size());
}

}  // namespace codecs::neon
