// Quoted-printable decoding with AVX2: the byte classes of each 64-byte block by
// compares and movemasks, the block rules by shifts of those masks, and runs copied 64
// bytes at a time. The block rules and the write loop are
// codecs/QuotedPrintableDecodeMasks.h's, shared with the NEON kernel. Nothing here but
// the two entries has external linkage: nothing compiled for AVX2 may be shared with
// code that runs on any x86-64 machine.

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "codecs/QuotedPrintable.h"
#include "codecs/QuotedPrintableDecodeMasks.h"

namespace codecs::avx2 {
// Instruction set intrinsics are what this file is for.
// NOLINTBEGIN(portability-simd-intrinsics)
namespace {

using qpdecode::DecodeClasses;
using qpdecode::Mask;

Mask ByteMask(__m256i v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
__m256i Splat(char c) { return _mm256_set1_epi8(c); }
__m256i Load32(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
void Store32(unsigned char* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

[[gnu::always_inline]] inline DecodeClasses ClassMasks(const unsigned char* p) {
  DecodeClasses c;
  for (std::size_t half = 0; half < 2; ++half) {
    const __m256i v = Load32(p + 32 * half);
    const __m256i space = _mm256_or_si256(_mm256_cmpeq_epi8(v, Splat(' ')), _mm256_cmpeq_epi8(v, Splat('\t')));
    const std::size_t shift = 32 * half;
    c.equals |= ByteMask(_mm256_cmpeq_epi8(v, Splat('='))) << shift;
    c.space |= ByteMask(space) << shift;
    c.cr |= ByteMask(_mm256_cmpeq_epi8(v, Splat('\r'))) << shift;
    c.lf |= ByteMask(_mm256_cmpeq_epi8(v, Splat('\n'))) << shift;
  }
  return c;
}

struct Avx2Decoding {
  using Classes = DecodeClasses;

  [[gnu::always_inline]] static DecodeClasses Classify(const unsigned char* p) { return ClassMasks(p); }

  [[gnu::always_inline]] static qpdecode::BlockMeasure Measure(const DecodeClasses& here, const DecodeClasses& next) {
    const qpdecode::MaskScan m = qpdecode::ScanMasks(here, next);
    return {2 * static_cast<std::size_t>(std::popcount(here.equals)) + static_cast<std::size_t>(std::popcount(m.soft)),
            m.irregular != 0};
  }

  struct Tally {
    std::size_t removed;
    bool irregular;
  };
  [[gnu::always_inline]] static void Add(Tally& t, const DecodeClasses& here, const DecodeClasses& next) {
    const qpdecode::BlockMeasure m = Measure(here, next);
    t.removed += m.removed;
    t.irregular |= m.irregular;
  }
  [[gnu::always_inline]] static qpdecode::BlockMeasure Settle(const Tally& t) { return {t.removed, t.irregular}; }

  [[gnu::always_inline]] static qpdecode::BlockScan Scan(const DecodeClasses& here, const DecodeClasses& next) {
    return {here.equals, qpdecode::ScanMasks(here, next).irregular != 0};
  }

  [[gnu::always_inline]] static void Copy64(unsigned char* out, const unsigned char* in) {
    const __m256i low = Load32(in);
    const __m256i high = Load32(in + 32);
    Store32(out, low);
    Store32(out + 32, high);
  }
};

}  // namespace
// NOLINTEND(portability-simd-intrinsics)

std::uint64_t QuotedPrintableDecodedLength(ByteSpan in) {
  return qpdecode::DecodedLength<Avx2Decoding>(in.data(), in.size());
}
bool DecodeQuotedPrintable(ByteSpan in, OutputSpan out) {
  return qpdecode::Decode<Avx2Decoding>(in.data(), in.size(), out.data(), out.size());
}

}  // namespace codecs::avx2
