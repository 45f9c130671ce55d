// Quoted-printable encoding with AVX2, 64 input bytes at a time: compares and lookups
// of each byte and of the byte after it give two 64-bit masks, the escapes and the hard
// line breaks. The soft breaks and the write loops are the drivers': from 1 KiB on
// codecs/QuotedPrintableEncodeMasks.h's, a chunk of 8 blocks at a time, and below that
// codecs/QuotedPrintableEncodeBlocks.h's, a block at a time (the scalar walk takes
// inputs shorter than 16 bytes); this file holds the AVX2 steps. Nothing here but the
// entries has external linkage: nothing compiled for AVX2 may be shared with code that
// runs on any x86-64 machine.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "codecs/QuotedPrintable.h"
#include "codecs/QuotedPrintableEncodeBlocks.h"
#include "codecs/QuotedPrintableEncodeMasks.h"
#include "codecs/avx2/BlockEnds.h"

namespace codecs::avx2 {
// Instruction set intrinsics are what this file is for.
// NOLINTBEGIN(portability-simd-intrinsics)
namespace {

using qpencode::EncodeClasses;
using qpencode::Mask;

Mask ByteMask(__m256i v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
__m256i Splat(char c) { return _mm256_set1_epi8(c); }
__m256i Load32(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
void Store32(unsigned char* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// What a byte is wherever it stands: plain (copied as it is), or space or tab (copied
// unless a line end follows). A lookup by the low 4 bits gives the one byte of a set
// with those bits (or one that cannot match): comparing it with the byte itself tests
// the set.
struct ByteKinds {
  __m256i plain;
  __m256i blank;
};
[[gnu::always_inline]] inline ByteKinds KindsOf(__m256i v) {
  // "." 0x2E, "=" 0x3D, DEL 0x7F; the other rows match only bytes below 0x10, never plain.
  const __m256i special = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x3D, 0x2E, 0x7F, 0, 1, 2, 3, 4, 5,
                                           6, 7, 8, 9, 10, 11, 12, 0x3D, 0x2E, 0x7F);
  // Space 0x20, tab 0x09; the other rows never match.
  const auto n = static_cast<char>(0x80);
  const __m256i blank = _mm256_setr_epi8(0x20, n, n, n, n, n, n, n, n, 0x09, n, n, n, n, n, n, 0x20, n, n, n, n, n, n,
                                         n, n, 0x09, n, n, n, n, n, n);
  const __m256i isSpecial = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(special, v), v);
  return {_mm256_andnot_si256(isSpecial, _mm256_cmpgt_epi8(v, Splat(0x20))),
          _mm256_cmpeq_epi8(_mm256_shuffle_epi8(blank, v), v)};
}

// CR and LF.
[[gnu::always_inline]] inline __m256i IsLineEnd(__m256i v) {
  const auto n = static_cast<char>(0x80);
  // CR 0x0D, LF 0x0A; the other rows never match.
  const __m256i lineEnd = _mm256_setr_epi8(n, n, n, n, n, n, n, n, n, n, 0x0A, n, n, 0x0D, n, n, n, n, n, n, n, n, n, n,
                                           n, n, 0x0A, n, n, 0x0D, n, n);
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(lineEnd, v), v);
}

// Each group of 4 bytes spread from one 16-byte source: raw bytes, high digits, low
// digits and "=", 4 of each.
constexpr qpencode::ExpandShuffles kExpand = qpencode::MakeExpandShuffles(4, 8, 12);

// The AVX2 steps of the quoted-printable encoder.
struct Avx2 {
  // Copies `n` bytes 32 at a time: reads and writes up to 31 bytes past both ends.
  static void CopyRun(unsigned char* out, const unsigned char* in, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 32) Store32(out + i, Load32(in + i));
  }

  // Copies 64 bytes.
  [[gnu::always_inline]] static void Copy64(unsigned char* out, const unsigned char* in) {
    const __m256i low = Load32(in);
    const __m256i high = Load32(in + 32);
    Store32(out, low);
    Store32(out + 32, high);
  }

  // Each half loaded twice, at p and at p + 1, so the rules that look at the next byte
  // are vector ANDs.
  [[gnu::always_inline]] static EncodeClasses ClassifyForEncoding(const unsigned char* p) {
    Mask kept = 0;
    Mask pairCR = 0;
    for (std::size_t half = 0; half < 2; ++half) {
      const __m256i v = Load32(p + 32 * half);
      const __m256i next = Load32(p + 32 * half + 1);
      const ByteKinds kinds = KindsOf(v);
      const __m256i nextIsLineEnd = IsLineEnd(next);
      const __m256i nextIsLF = _mm256_cmpeq_epi8(next, Splat('\n'));
      const __m256i keep = _mm256_or_si256(kinds.plain, _mm256_andnot_si256(nextIsLineEnd, kinds.blank));
      const std::size_t shift = 32 * half;
      kept |= ByteMask(keep) << shift;
      pairCR |= ByteMask(_mm256_and_si256(_mm256_cmpeq_epi8(v, Splat('\r')), nextIsLF)) << shift;
    }
    return {~kept, pairCR};
  }

  // The same for a block that the input's end cuts short or follows too closely for the
  // loads above, in an input of 16 bytes or more: the block's bytes read in place
  // (codecs/avx2/BlockEnds.h), the rules that look at the next byte shifts of their
  // masks, and a CR past the end.
  [[gnu::always_inline]] static EncodeClasses ClassifyEndForEncoding(const unsigned char* in, std::size_t length,
                                                                     std::size_t base) {
    Mask plain = 0, blank = 0, cr = 0, lf = 0;
    const std::size_t drop = ForBlockInput(in, length, base, [&](__m256i v, std::size_t shift) {
      const ByteKinds kinds = KindsOf(v);
      plain |= ByteMask(kinds.plain) << shift;
      blank |= ByteMask(kinds.blank) << shift;
      cr |= ByteMask(_mm256_cmpeq_epi8(v, Splat('\r'))) << shift;
      lf |= ByteMask(_mm256_cmpeq_epi8(v, Splat('\n'))) << shift;
    });
    plain >>= drop;
    blank >>= drop;
    cr >>= drop;
    lf >>= drop;
    const std::size_t count = length - base < qpencode::kBlock ? length - base : qpencode::kBlock;
    const unsigned char after = qpencode::ByteAfterBlock(in, length, base);
    const Mask lineEnd = cr | lf | ~qpencode::LowBits(count);
    const Mask nextIsLineEnd = lineEnd >> 1 | Mask{after == '\r' || after == '\n'} << 63;
    const Mask nextIsLF = lf >> 1 | Mask{after == '\n'} << 63;
    return {~(plain | (blank & ~nextIsLineEnd)), cr & nextIsLF};
  }

  // Writes bytes [0, n) of `in` with the escapes of `escape`'s bits, 16 input bytes at a
  // time; reads up to 15 bytes past `n` and writes up to 52 past the exact output, which
  // the caller's next write covers.
  [[gnu::always_inline]] static unsigned char* ExpandSegment(const unsigned char* in, int n, Mask escape,
                                                             unsigned char* out) {
    const __m128i digits =
        _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i nibble = _mm_set1_epi8(0x0F);
    for (int c = 0; c < n; c += 16) {
      const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + c));
      const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(raw, 4), nibble));
      const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(raw, nibble));
      const __m128i rawHigh0 = _mm_unpacklo_epi32(raw, high);
      const __m128i rawHigh1 = _mm_unpackhi_epi32(raw, high);
      const __m128i lowEq0 = _mm_unpacklo_epi32(low, equals);
      const __m128i lowEq1 = _mm_unpackhi_epi32(low, equals);
      const __m128i groups[4] = {_mm_unpacklo_epi64(rawHigh0, lowEq0), _mm_unpackhi_epi64(rawHigh0, lowEq0),
                                 _mm_unpacklo_epi64(rawHigh1, lowEq1), _mm_unpackhi_epi64(rawHigh1, lowEq1)};
      const auto bits = static_cast<unsigned>(escape >> c);
      for (int g = 0; g < 4; ++g) {
        const unsigned m = bits >> (4 * g) & 15;
        const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kExpand.lanes[m]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(groups[g], shuffle));
        out += kExpand.length[m];
      }
    }
    return out;
  }
};

}  // namespace
// NOLINTEND(portability-simd-intrinsics)

// Which code is the fastest goes by the input's length. Below 16 bytes the scalar walk
// takes less than a block's classification (37 to 48 ns for both passes on 8 to 12
// bytes of mail text, against 60 to 66); at 16 the two are even, and at 32 the blocks
// take 53 ns against 71. Below 1 KiB the driver that goes a block at a time is the
// faster: the chunk driver's set-up, two chunks of masks and a chunk of padded blocks,
// costs more than its line walk saves (128 ns for 64 bytes against 70, 670 for 512
// against 550, about the same at 1 KiB).
constexpr std::size_t kBlocksFrom = 16;
constexpr std::size_t kChunksFrom = 1024;

std::uint64_t QuotedPrintableEncodedLength(ByteSpan in) {
  if (in.size() < kBlocksFrom) return scalar::QuotedPrintableEncodedLength(in);
  return in.size() < kChunksFrom ? QuotedPrintableEncodedLengthByBlocks(in) : QuotedPrintableEncodedLengthByChunks(in);
}
bool EncodeQuotedPrintable(ByteSpan in, OutputSpan out) {
  if (in.size() < kBlocksFrom) return scalar::EncodeQuotedPrintable(in, out);
  return in.size() < kChunksFrom ? EncodeQuotedPrintableByBlocks(in, out) : EncodeQuotedPrintableByChunks(in, out);
}

std::uint64_t QuotedPrintableEncodedLengthByBlocks(ByteSpan in) {
  return qpencode::blockwise::EncodedLength<Avx2>(in.data(), in.size());
}
bool EncodeQuotedPrintableByBlocks(ByteSpan in, OutputSpan out) {
  return qpencode::blockwise::Encode<Avx2>(in.data(), in.size(), out.data(), out.size());
}
std::uint64_t QuotedPrintableEncodedLengthByChunks(ByteSpan in) {
  return qpencode::EncodedLength<Avx2>(in.data(), in.size());
}
bool EncodeQuotedPrintableByChunks(ByteSpan in, OutputSpan out) {
  return qpencode::Encode<Avx2>(in.data(), in.size(), out.data(), out.size());
}

}  // namespace codecs::avx2
