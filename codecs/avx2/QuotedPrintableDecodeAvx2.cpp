// Quoted-printable decoding with AVX2. The measuring pass takes the input by chunks of
// 2 KiB: a chunk in which every 64-byte block is regular
// (codecs/QuotedPrintableDecodeMasks.h) is tested and measured by byte-mask arithmetic
// over 32-byte steps, with no branch until the end of the chunk. A chunk with an
// irregular block, or that must start with a walk, goes block by block through the
// shared block rules: compares and movemasks give each block's byte classes, and the
// irregular blocks get the scalar rules. The filling pass is the shared write loop
// over those classes. Nothing here but the two entries has external linkage: nothing
// compiled for AVX2 may be shared with code that runs on any x86-64 machine.

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "codecs/QuotedPrintable.h"
#include "codecs/QuotedPrintableDecodeMasks.h"
#include "codecs/QuotedPrintableRuns.h"
#include "codecs/avx2/BlockEnds.h"

namespace codecs::avx2 {
// Instruction set intrinsics are what this file is for.
// NOLINTBEGIN(portability-simd-intrinsics)
namespace {

using qpdecode::BlockMeasure;
using qpdecode::DecodeClasses;
using qpdecode::kBlock;
using qpdecode::Mask;

Mask ByteMask(__m256i v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
__m256i Splat(char c) { return _mm256_set1_epi8(c); }
__m256i Load32(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
void Store32(unsigned char* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// The classes of the bytes of `v`, from bit `shift` on.
[[gnu::always_inline]] inline void AddClasses(DecodeClasses& c, __m256i v, std::size_t shift) {
  const __m256i space = _mm256_or_si256(_mm256_cmpeq_epi8(v, Splat(' ')), _mm256_cmpeq_epi8(v, Splat('\t')));
  c.equals |= ByteMask(_mm256_cmpeq_epi8(v, Splat('='))) << shift;
  c.space |= ByteMask(space) << shift;
  c.cr |= ByteMask(_mm256_cmpeq_epi8(v, Splat('\r'))) << shift;
  c.lf |= ByteMask(_mm256_cmpeq_epi8(v, Splat('\n'))) << shift;
}

[[gnu::always_inline]] inline DecodeClasses ClassMasks(const unsigned char* p) {
  DecodeClasses c;
  AddClasses(c, Load32(p), 0);
  AddClasses(c, Load32(p + 32), 32);
  return c;
}

// The classes of the bytes [base, length) of the input `in`, the input's last, fewer
// than 64, from bit 0 on, and of CR for the rest of the block.
[[gnu::always_inline]] inline DecodeClasses ClassMasksOfEnd(const unsigned char* in, std::size_t length,
                                                            std::size_t base) {
  DecodeClasses c;
  const std::size_t drop =
      ForBlockInput(in, length, base, [&](__m256i v, std::size_t shift) { AddClasses(c, v, shift); });
  c = {c.equals >> drop, c.space >> drop, c.cr >> drop | ~qpmasks::LowBits(length - base), c.lf >> drop};
  return c;
}

// -- Chunks, for the measuring pass ------------------------------------------------

// A chunk's steps add at most 1 to each lane of a byte counter, so it has fewer than
// 256 of them.
constexpr std::size_t kChunkLength = 2048;
constexpr std::size_t kStep = 32;
static_assert(kChunkLength % kBlock == 0 && kChunkLength / kStep < 256);

// The 16 bytes of a pshufb table, the same in both lanes.
__m256i Table(const char (&bytes)[17]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// Which bytes of `v` are among the bytes that `table` holds at their own low nibble: the
// table's other entries hold a byte of another low nibble, which no byte can match, and
// a byte from 0x80 up looks up 0.
[[gnu::always_inline]] inline __m256i IsOneOf(__m256i v, __m256i table) {
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
}
// "=" at 0x3D, space at 0x20, tab at 0x09.
constexpr char kHeldTable[17] = "\x20\x00\x03\x02\x05\x04\x07\x06\x09\x09\x0B\x0A\x0D\x3D\x0F\x0E";
// The same and LF at 0x0A: what may not follow an "=" right after it.
constexpr char kHeldOrLFTable[17] = "\x20\x00\x03\x02\x05\x04\x07\x06\x09\x09\x0A\x0A\x0D\x3D\x0F\x0E";
constexpr char kSpaceTable[17] = "\x20\x00\x03\x02\x05\x04\x07\x06\x09\x09\x0B\x0A\x0D\x0C\x0F\x0E";

// The regular-block rules of qpdecode::ScanMasks for the chunk at `p`, as byte masks
// of each step: an "=" is irregular when "=", a space or a tab is among the two bytes
// after it, or a line end follows it that does not start CR LF; white space is when a
// line end follows it. Reads up to kStep + 2 bytes past the chunk.
[[gnu::always_inline]] inline BlockMeasure MeasureWholeChunk(const unsigned char* p) {
  const __m256i held = Table(kHeldTable);
  const __m256i heldOrLF = Table(kHeldOrLFTable);
  const __m256i space = Table(kSpaceTable);
  __m256i irregular = _mm256_setzero_si256();
  __m256i equals = _mm256_setzero_si256();  // counts down, one a lane for each "="
  __m256i softs = _mm256_setzero_si256();
  for (std::size_t at = 0; at < kChunkLength; at += kStep) {
    const __m256i here = Load32(p + at);
    const __m256i next = Load32(p + at + 1);
    const __m256i after = Load32(p + at + 2);
    const __m256i isEquals = _mm256_cmpeq_epi8(here, Splat('='));
    const __m256i nextCR = _mm256_cmpeq_epi8(next, Splat('\r'));
    const __m256i nextLF = _mm256_cmpeq_epi8(next, Splat('\n'));
    const __m256i afterLF = _mm256_cmpeq_epi8(after, Splat('\n'));
    const __m256i wrongAfterEquals = _mm256_or_si256(_mm256_or_si256(IsOneOf(next, heldOrLF), IsOneOf(after, held)),
                                                     _mm256_andnot_si256(afterLF, nextCR));
    const __m256i spaceBeforeLineEnd = _mm256_and_si256(IsOneOf(here, space), _mm256_or_si256(nextCR, nextLF));
    irregular = _mm256_or_si256(irregular, _mm256_and_si256(isEquals, wrongAfterEquals));
    irregular = _mm256_or_si256(irregular, spaceBeforeLineEnd);
    equals = _mm256_add_epi8(equals, isEquals);
    softs = _mm256_add_epi8(softs, _mm256_and_si256(isEquals, nextCR));
  }
  // Lanes of -2 for each "=" and -1 for each soft break, negated and summed.
  const __m256i removed =
      _mm256_sub_epi8(_mm256_setzero_si256(), _mm256_add_epi8(_mm256_add_epi8(equals, equals), softs));
  const __m256i sums = _mm256_sad_epu8(removed, _mm256_setzero_si256());
  const __m128i pairs = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  const auto total =
      static_cast<std::size_t>(_mm_cvtsi128_si64(pairs)) + static_cast<std::size_t>(_mm_extract_epi64(pairs, 1));
  return {total, _mm256_testz_si256(irregular, irregular) == 0};
}

struct Avx2Decoding {
  using Classes = DecodeClasses;
  // Measured on mail text, where a block has 2 escapes on average: one turn gains about
  // a tenth, two lose as much.
  static constexpr int kBranchFreeTurns = 1;

  [[gnu::always_inline]] static DecodeClasses Classify(const unsigned char* p) { return ClassMasks(p); }

  // Short inputs from this length on go by the block rules (see qpdecode::ScanShort).
  static constexpr std::size_t kShortFrom = 16;
  [[gnu::always_inline]] static DecodeClasses ClassifyEnd(const unsigned char* in, std::size_t length,
                                                          std::size_t base) {
    return ClassMasksOfEnd(in, length, base);
  }
  [[gnu::always_inline]] static DecodeClasses PastEnd() { return {0, 0, ~Mask{0}, 0}; }

  [[gnu::always_inline]] static qpdecode::BlockScan Scan(const DecodeClasses& here, const DecodeClasses& next) {
    return {here.equals, qpdecode::ScanMasks(here, next).irregular != 0};
  }

  [[gnu::always_inline]] static BlockMeasure Measure(const DecodeClasses& here, const DecodeClasses& next) {
    const qpdecode::MaskScan m = qpdecode::ScanMasks(here, next);
    return {2 * static_cast<std::size_t>(std::popcount(here.equals)) + static_cast<std::size_t>(std::popcount(m.soft)),
            m.irregular != 0};
  }
  // The measuring pass tests and measures whole chunks first.
  static constexpr std::size_t kChunk = kChunkLength;
  [[gnu::always_inline]] static BlockMeasure MeasureChunk(const unsigned char* p) { return MeasureWholeChunk(p); }

  // The walks' run search: 16 bytes a compare while 16 fit before `end` (the walks'
  // runs are short), the last bytes 8 a word.
  [[gnu::always_inline]] static std::size_t CopiedRunEnd(const unsigned char* in, std::size_t pos, std::size_t end) {
    for (; end - pos >= 16; pos += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + pos));
      const __m128i stops =
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('=')),
                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
      if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops)); mask != 0) {
        return pos + static_cast<std::size_t>(std::countr_zero(mask));
      }
    }
    return qpruns::CopiedRunEnd(in, pos, end);
  }

  [[gnu::always_inline]] static void Copy64(unsigned char* out, const unsigned char* in) {
    const __m256i low = Load32(in);
    const __m256i high = Load32(in + 32);
    Store32(out, low);
    Store32(out + 32, high);
  }
};

// The "=" and CR of a block, from bit `shift` on.
struct EqualsAndCR {
  std::uint64_t equals = 0;
  std::uint64_t cr = 0;
};
[[gnu::always_inline]] inline void AddEqualsAndCR(EqualsAndCR& m, __m256i v, std::size_t shift) {
  m.equals |= std::uint64_t{ByteMask(_mm256_cmpeq_epi8(v, Splat('=')))} << shift;
  m.cr |= std::uint64_t{ByteMask(_mm256_cmpeq_epi8(v, Splat('\r')))} << shift;
}

}  // namespace
// NOLINTEND(portability-simd-intrinsics)

std::uint64_t GuessQuotedPrintableDecodedLength(ByteSpan in) {
  const unsigned char* const p = in.data();
  const std::size_t n = in.size();
  if (n < 16) return scalar::GuessQuotedPrintableDecodedLength(in);
  std::uint64_t equals = 0;
  std::uint64_t softBreaks = 0;
  EqualsAndCR before;  // the block before, whose soft breaks wait for this block's first CR
  std::size_t at = 0;
  for (; n - at > kBlock; at += kBlock) {
    EqualsAndCR m;
    AddEqualsAndCR(m, Load32(p + at), 0);
    AddEqualsAndCR(m, Load32(p + at + 32), 32);
    softBreaks += static_cast<std::uint64_t>(std::popcount(before.equals & (before.cr >> 1 | m.cr << 63)));
    equals += static_cast<std::uint64_t>(std::popcount(m.equals));
    before = m;
  }
  EqualsAndCR last;
  const std::size_t drop =
      ForBlockInput(p, n, at, [&](__m256i v, std::size_t shift) { AddEqualsAndCR(last, v, shift); });
  last.equals >>= drop;
  last.cr >>= drop;
  softBreaks += static_cast<std::uint64_t>(std::popcount(before.equals & (before.cr >> 1 | last.cr << 63)));
  softBreaks += static_cast<std::uint64_t>(std::popcount(last.equals & last.cr >> 1));
  equals += static_cast<std::uint64_t>(std::popcount(last.equals));
  return qpdecode::GuessFromCounts(p, n, equals, softBreaks);
}

std::uint64_t QuotedPrintableDecodedLength(ByteSpan in) {
  return qpdecode::DecodedLength<Avx2Decoding>(in.data(), in.size());
}
bool DecodeQuotedPrintable(ByteSpan in, OutputSpan out) {
  return qpdecode::Decode<Avx2Decoding>(in.data(), in.size(), out.data(), out.size());
}

}  // namespace codecs::avx2
