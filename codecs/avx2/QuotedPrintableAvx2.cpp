// Quoted-printable with AVX2, 64 input bytes at a time: each block's bytes are sorted
// into classes by compares, one 64-bit mask per class, and the rules that look at a
// neighbour (white space before a line end, a lone CR or LF, the bytes an "=" takes)
// are shifts of those masks with a bit carried over from the block before. The
// encoder's line state (the column, a soft break owed to the next block) is carried
// the same way; its soft breaks are found a line at a time, not a byte at a time.
// The mask arithmetic and the write loops are codecs/QuotedPrintableMasks.h's, shared with
// the NEON kernels; this file holds the AVX2 steps. Nothing here but the four entries has
// external linkage: nothing compiled for AVX2 may be shared with code that runs on any
// x86-64 machine.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/QuotedPrintable.h"
#include "codecs/QuotedPrintableMasks.h"

namespace codecs::avx2 {
// Instruction set intrinsics are what this file is for.
// NOLINTBEGIN(portability-simd-intrinsics)
namespace {

using qpmasks::DecodeClasses;
using qpmasks::Mask;

Mask ByteMask(__m256i v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
__m256i Splat(char c) { return _mm256_set1_epi8(c); }
__m256i Load32(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
void Store32(unsigned char* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Hex digit values of 32 bytes: 0-9, A-F, a-f, and 0 for any other byte.
__m256i HexValues(__m256i v) {
  using Bytes = unsigned char __attribute__((vector_size(32)));
  const auto digit = reinterpret_cast<__m256i>(reinterpret_cast<Bytes>(v) - '0');
  const auto letter = reinterpret_cast<__m256i>(reinterpret_cast<Bytes>(_mm256_or_si256(v, Splat(0x20))) - 'a');
  const auto letterValue = reinterpret_cast<__m256i>(reinterpret_cast<Bytes>(letter) + 10);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_subs_epu8(digit, Splat(9)), zero);
  const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_subs_epu8(letter, Splat(5)), zero);
  return _mm256_or_si256(_mm256_and_si256(digit, isDigit), _mm256_and_si256(letterValue, isLetter));
}

// The AVX2 steps of the quoted-printable kernels.
struct Avx2 {
  // Copies `n` bytes 32 at a time: reads and writes up to 31 bytes past both ends.
  static void CopyRun(unsigned char* out, const unsigned char* in, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 32) Store32(out + i, Load32(in + i));
  }

  [[gnu::always_inline]] static DecodeClasses ClassifyForDecoding(const unsigned char* p) {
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

  // Writes the kept bytes of a block, each "=" replaced by the value of the two bytes
  // after it; reads 66 bytes at `p`, writes up to 8 past the kept bytes.
  [[gnu::always_inline]] static unsigned char* CompactBlock(const unsigned char* p, Mask keep, unsigned char* out) {
    const __m128i upperHalf = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8);
    for (std::size_t half = 0; half < 2; ++half) {
      const unsigned char* q = p + 32 * half;
      const __m256i raw = Load32(q);
      const __m256i value = _mm256_or_si256(_mm256_slli_epi16(HexValues(Load32(q + 1)), 4), HexValues(Load32(q + 2)));
      const __m256i bytes = _mm256_blendv_epi8(raw, value, _mm256_cmpeq_epi8(raw, Splat('=')));
      const __m128i lanes[2] = {_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)};
      for (int lane = 0; lane < 2; ++lane) {
        const std::size_t shift = 32 * half + 16 * static_cast<std::size_t>(lane);
        const auto low = static_cast<unsigned>(keep >> shift & 0xFF);
        const auto high = static_cast<unsigned>(keep >> (shift + 8) & 0xFF);
        // The upper 8 bytes pick from the lane's upper half: their indices get bit 3.
        const __m128i shuffle = _mm_or_si128(
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(qpmasks::kCompact.lanes[low])),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(qpmasks::kCompact.lanes[high]))),
            upperHalf);
        const __m128i packed = _mm_shuffle_epi8(lanes[lane], shuffle);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
        out += __builtin_popcount(low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(packed, packed));
        out += __builtin_popcount(high);
      }
    }
    return out;
  }
};

}  // namespace
// NOLINTEND(portability-simd-intrinsics)

std::uint64_t QuotedPrintableDecodedLength(ByteSpan in) { return qpmasks::DecodedLength<Avx2>(in.data(), in.size()); }
bool DecodeQuotedPrintable(ByteSpan in, OutputSpan out) {
  return qpmasks::Decode<Avx2>(in.data(), in.size(), out.data(), out.size());
}

}  // namespace codecs::avx2
