// Percent-encoding with AVX2: 32 bytes classified at a time by two nibble lookups;
// the encoder spreads each group of four bytes to 4-12 output bytes with a shuffle
// picked by the group's escape bits, the decoder finds its escapes as a 64-bit mask
// per 64 bytes and squeezes each group of eight bytes with a shuffle picked by the
// bits it drops. Tails go through small stack blocks, so nothing is read before or
// after the input and nothing written past the output.

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/URLComponent.h"
#include "codecs/URLComponentMasks.h"

namespace codecs::avx2 {
namespace {

using Byte = unsigned char;
using urlmasks::CarriedCover;
using urlmasks::DroppedBytes;
using urlmasks::EscapeStarts;
using urlmasks::kKeptCount;
using urlmasks::LowBits;
using urlmasks::MayBegin;

// The block helpers are small and run per block: inlined, their vectors stay in registers.
#define TEXTCODECS_INLINE inline __attribute__((always_inline))

// -- Tables -------------------------------------------------------------------------

template <typename T>
constexpr std::array<T, 32> Twice(const std::array<T, 16>& half) {
  std::array<T, 32> both{};
  for (std::size_t i = 0; i < 32; ++i) both[i] = half[i % 16];
  return both;
}
// The unreserved bytes' row and column bits (see URLComponentMasks.h) and the hex
// digits, in both lanes.
alignas(32) constexpr std::array<std::uint8_t, 32> kRowBits = Twice(urlmasks::kRowBits);
alignas(32) constexpr std::array<std::uint8_t, 32> kColumnBits = Twice(urlmasks::kColumnBits);
alignas(32) constexpr std::array<std::uint8_t, 32> kUpperHex = Twice(urlmasks::kUpperHex);

// A hex digit's value in two lookups, one by its row (high nibble) and one by its column,
// added with saturation: the sum's low nibble is the value, and its top bit is set for
// any byte that is no digit, which the final lookup turns into 0. The digit row adds 0,
// the letter rows (4 and 6) add 9 (a column of 1-6 becomes 10-15) and 0x40 (a column
// flagged as no letter crosses into the top bit), any other row adds 0x80. A column
// carries 0x40 where no letter stands (0, 7-F) and 0x80 where no digit does (A-F).
alignas(32) constexpr std::array<std::uint8_t, 32> kHexRowAddend = Twice(std::array<std::uint8_t, 16>{
    0x80, 0x80, 0x80, 0x00, 0x49, 0x80, 0x49, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80});
alignas(32) constexpr std::array<std::uint8_t, 32> kHexColumn = Twice([] {
  std::array<std::uint8_t, 16> columns{};
  for (unsigned c = 0; c < 16; ++c) {
    columns[c] = static_cast<std::uint8_t>(c | (c == 0 || c >= 7 ? 0x40 : 0) | (c >= 10 ? 0x80 : 0));
  }
  return columns;
}());
alignas(32) constexpr std::array<std::uint8_t, 32> kNibbleValue = Twice(std::array<std::uint8_t, 16>{
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});

// A group of four input bytes sits in a lane as b0-b3, their high digits, their low
// digits, four "%"s. The shuffle for escape bits m writes bj, or "%", high digit, low
// digit where bit j is set. One row serves two groups, one per lane: 8 escape bits.
constexpr std::array<std::uint8_t, 16> ExpandShuffle(std::size_t m) {
  std::array<std::uint8_t, 16> shuffle{};
  std::size_t at = 0;
  for (std::uint8_t j = 0; j < 4; ++j) {
    if ((m >> j & 1) != 0) {
      shuffle[at++] = 12;
      shuffle[at++] = static_cast<std::uint8_t>(4 + j);
      shuffle[at++] = static_cast<std::uint8_t>(8 + j);
    } else {
      shuffle[at++] = j;
    }
  }
  while (at < 16) shuffle[at++] = 0x80;
  return shuffle;
}
struct ExpandRow {
  alignas(32) std::array<std::uint8_t, 32> shuffle;
};
constexpr std::array<ExpandRow, 256> kExpand = [] {
  std::array<ExpandRow, 256> rows{};
  for (std::size_t m = 0; m < 256; ++m) {
    const auto low = ExpandShuffle(m & 15), high = ExpandShuffle(m >> 4);
    for (std::size_t i = 0; i < 16; ++i) {
      rows[m].shuffle[i] = low[i];
      rows[m].shuffle[16 + i] = high[i];
    }
  }
  return rows;
}();
// The encoded lengths of a row's two groups, by all 8 escape bits: the lane 0 group's
// from the low 4, the lane 1 group's from the high 4.
constexpr std::array<std::uint8_t, 256> ExpandedLengths(unsigned shift) {
  std::array<std::uint8_t, 256> lengths{};
  for (std::size_t m = 0; m < 256; ++m) {
    const std::size_t group = m >> shift & 15;
    lengths[m] =
        static_cast<std::uint8_t>(4 + 2 * ((group & 1) + (group >> 1 & 1) + (group >> 2 & 1) + (group >> 3 & 1)));
  }
  return lengths;
}
constexpr std::array<std::uint8_t, 256> kLaneZeroLength = ExpandedLengths(0);
constexpr std::array<std::uint8_t, 256> kLaneOneLength = ExpandedLengths(4);

// The shuffles that keep a lane's 8-byte group's bytes; 0x80 makes a zero byte. A row is
// read as the low half of a 16-byte load, so each table has a spare row after its last.
constexpr std::array<std::uint64_t, 257> CompactRowsWithSpare(unsigned position) {
  const std::array<std::uint64_t, 256> rows = urlmasks::CompactRowsAt(position, 0x80);
  std::array<std::uint64_t, 257> padded{};
  for (std::size_t i = 0; i < 256; ++i) padded[i] = rows[i];
  return padded;
}
alignas(16) constexpr std::array<std::uint64_t, 257> kCompactAt0 = CompactRowsWithSpare(0);
alignas(16) constexpr std::array<std::uint64_t, 257> kCompactAt1 = CompactRowsWithSpare(1);

// pshufb masks that move bytes k.. of a lane down to 0.., zeros after.
constexpr std::array<std::uint8_t, 32> kSlideDown = [] {
  std::array<std::uint8_t, 32> slide{};
  for (std::size_t i = 0; i < 32; ++i) slide[i] = i < 16 ? static_cast<std::uint8_t>(i) : 0x80;
  return slide;
}();

// Broadcast bits to bytes: byte j of the vector takes bit j of a 32-bit mask.
alignas(32) constexpr std::array<std::uint8_t, 32> kMaskByteOfLane = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,
};
alignas(32) constexpr std::array<std::uint8_t, 32> kBitOfByte = {
    1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128,
};

// -- Loads and stores bounded by the spans ---------------------------------------------

TEXTCODECS_INLINE __m256i Load32(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
TEXTCODECS_INLINE __m256i Table32(const std::array<std::uint8_t, 32>& t) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(t.data()));
}
TEXTCODECS_INLINE void Store32(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

TEXTCODECS_INLINE std::uint64_t Load64(const Byte* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
TEXTCODECS_INLINE std::uint32_t Load32Bits(const Byte* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The n <= 16 bytes at p in the low bytes of a vector, zeros above; reads only p[0..n).
TEXTCODECS_INLINE __m128i LoadUpTo16(const Byte* p, std::size_t n) {
  if (n >= 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (n > 8) {
    const std::uint64_t high = Load64(p + n - 8) >> (8 * (16 - n));
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(Load64(p)));
  }
  if (n >= 4) {
    const std::uint64_t high = std::uint64_t{Load32Bits(p + n - 4)} >> (8 * (8 - n));
    return _mm_cvtsi64_si128(static_cast<long long>(Load32Bits(p) | high << 32));
  }
  if (n == 0) return _mm_setzero_si128();
  const std::uint32_t bytes =
      p[0] | std::uint32_t{p[n / 2]} << (8 * (n / 2)) | std::uint32_t{p[n - 1]} << (8 * (n - 1));
  return _mm_cvtsi32_si128(static_cast<int>(bytes));
}

// The n <= 32 bytes at p, zeros above.
TEXTCODECS_INLINE __m256i LoadUpTo32(const Byte* p, std::size_t n) {
  if (n >= 32) return Load32(p);
  if (n >= 16) {
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    const __m128i slide = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSlideDown.data() + (32 - n)));
    return _mm256_set_m128i(_mm_shuffle_epi8(last, slide), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  return _mm256_zextsi128_si256(LoadUpTo16(p, n));
}

// Copies n <= 128 bytes with whole-vector moves that overlap instead of a byte loop.
TEXTCODECS_INLINE void CopyShort(Byte* to, const Byte* from, std::size_t n) {
  if (n >= 32) {
    for (std::size_t i = 0; i + 32 < n; i += 32) Store32(to + i, Load32(from + i));
    Store32(to + n - 32, Load32(from + n - 32));
  } else if (n >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16)));
  } else if (n >= 8) {
    const std::uint64_t head = Load64(from), tail = Load64(from + n - 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    const std::uint32_t head = Load32Bits(from), tail = Load32Bits(from + n - 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// -- Encoder -----------------------------------------------------------------------------

// Bit j set when byte j must be escaped.
TEXTCODECS_INLINE std::uint32_t EscapeBits(__m256i v) {
  // The column lookup by v itself: PSHUFB reads the low nibble, and gives 0 (escape) for
  // bytes of 0x80 or more.
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
  const __m256i both =
      _mm256_and_si256(_mm256_shuffle_epi8(Table32(kRowBits), high), _mm256_shuffle_epi8(Table32(kColumnBits), v));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(both, _mm256_setzero_si256())));
}

// The most a 32-byte block's expansion writes: its last group's 16-byte store begins
// at most 7 * 12 bytes in.
constexpr std::size_t kExpandReach = 7 * 12 + 16;

// Writes the encoding of the 32 bytes in v, whose escape bits are `escapes`, at `to`;
// writes up to kExpandReach bytes, of which the first 32 + 2 * popcount are the result.
TEXTCODECS_INLINE void ExpandBlock(__m256i v, std::uint32_t escapes, Byte* to) {
  // Groups 0, 2, 4, 6 to lane 0 and 1, 3, 5, 7 to lane 1: each vector below then holds
  // two neighbouring groups, shuffled by one row for 8 neighbouring escape bits.
  const __m256i spread = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
  const __m256i hexDigits = Table32(kUpperHex);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i high = _mm256_shuffle_epi8(hexDigits, _mm256_and_si256(_mm256_srli_epi16(spread, 4), nibble));
  const __m256i low = _mm256_shuffle_epi8(hexDigits, _mm256_and_si256(spread, nibble));
  const __m256i percent = _mm256_set1_epi8('%');
  const __m256i byteHighLo = _mm256_unpacklo_epi32(spread, high), lowPercentLo = _mm256_unpacklo_epi32(low, percent);
  const __m256i byteHighHi = _mm256_unpackhi_epi32(spread, high), lowPercentHi = _mm256_unpackhi_epi32(low, percent);
  const __m256i pairs[4] = {
      _mm256_unpacklo_epi64(byteHighLo, lowPercentLo),
      _mm256_unpackhi_epi64(byteHighLo, lowPercentLo),
      _mm256_unpacklo_epi64(byteHighHi, lowPercentHi),
      _mm256_unpackhi_epi64(byteHighHi, lowPercentHi),
  };
  for (unsigned k = 0; k < 4; ++k) {
    const unsigned bits = escapes >> (8 * k) & 0xFF;
    const __m256i out = _mm256_shuffle_epi8(pairs[k], Table32(kExpand[bits].shuffle));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(out));
    to += kLaneZeroLength[bits];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_extracti128_si256(out, 1));
    to += kLaneOneLength[bits];
  }
}

// Writes one block's `length` result bytes at `to`, directly when there is room for the
// expansion's reach, else through a stack block. False when `length` does not fit.
TEXTCODECS_INLINE bool PutBlock(__m256i v, std::uint32_t escapes, std::size_t length, Byte*& to, const Byte* end) {
  const auto room = static_cast<std::size_t>(end - to);
  if (escapes == 0 && room >= 32) {
    Store32(to, v);
  } else if (room >= kExpandReach) {
    ExpandBlock(v, escapes, to);
  } else {
    if (length > room) return false;
    alignas(32) Byte block[kExpandReach];
    ExpandBlock(v, escapes, block);
    CopyShort(to, block, length);
  }
  to += length;
  return true;
}

}  // namespace

std::uint64_t URLComponentEncodedLength(ByteSpan in) {
  const Byte* p = in.data();
  const std::size_t n = in.size();
  std::size_t i = 0;
  std::uint64_t escapes = 0;
  for (; n - i >= 64; i += 64) {
    const std::uint64_t bits = EscapeBits(Load32(p + i)) | std::uint64_t{EscapeBits(Load32(p + i + 32))} << 32;
    escapes += static_cast<std::uint64_t>(_mm_popcnt_u64(bits));
  }
  for (; i < n; i += 32) {
    const std::size_t chunk = n - i < 32 ? n - i : 32;
    const std::uint64_t bits = EscapeBits(LoadUpTo32(p + i, chunk)) & LowBits(chunk);
    escapes += static_cast<std::uint64_t>(_mm_popcnt_u64(bits));
  }
  return n + 2 * escapes;
}

bool EncodeURLComponent(ByteSpan in, OutputSpan out) {
  const Byte* p = in.data();
  const std::size_t n = in.size();
  Byte* to = out.data();
  Byte* const end = to + out.size();
  std::size_t i = 0;
  if (n >= 32) {
    // Each block is classified before the one ahead of it is written: the stores'
    // addresses wait for that block's escapes, and the next block's load comes first.
    __m256i v = Load32(p);
    std::uint32_t escapes = EscapeBits(v);
    for (i = 32; n - i >= 32; i += 32) {
      const __m256i next = Load32(p + i);
      const std::uint32_t nextEscapes = EscapeBits(next);
      if (!PutBlock(v, escapes, 32 + 2 * static_cast<std::size_t>(_mm_popcnt_u32(escapes)), to, end)) return false;
      v = next;
      escapes = nextEscapes;
    }
    if (!PutBlock(v, escapes, 32 + 2 * static_cast<std::size_t>(_mm_popcnt_u32(escapes)), to, end)) return false;
  }
  if (i < n) {
    const std::size_t chunk = n - i;
    const __m256i v = LoadUpTo32(p + i, chunk);
    const auto escapes = static_cast<std::uint32_t>(EscapeBits(v) & LowBits(chunk));
    const std::size_t length = chunk + 2 * static_cast<std::size_t>(_mm_popcnt_u32(escapes));
    if (!PutBlock(v, escapes, length, to, end)) return false;
  }
  return to == end;
}

// -- Decoder -----------------------------------------------------------------------------

namespace {

TEXTCODECS_INLINE std::uint64_t PercentBits(__m256i low, __m256i high) {
  const __m256i percent = _mm256_set1_epi8('%');
  const auto lowBits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, percent)));
  const auto highBits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, percent)));
  return lowBits | std::uint64_t{highBits} << 32;
}

// The bytes that the escapes of a block's "%"s drop, taking every "%" to begin one, with
// the bits `covered` an escape of the block before still holds; `carried` gets the bits
// of the next block these escapes hold. One product does it: when no two "%"s stand
// within two bytes of each other, percents * 6 is percents << 1 | percents << 2 with no
// carry, its high half the bits shifted out. When some do, the lowest pair's later "%"
// is among the bits, so `percents & result` is 0 only when every "%" begins an escape.
TEXTCODECS_INLINE std::uint64_t DroppedIfAllBegin(std::uint64_t percents, std::uint64_t covered,
                                                  std::uint64_t& carried) {
  unsigned long long high = 0;
  const std::uint64_t low = _mulx_u64(percents, 6, &high);
  carried = high;
  return low | covered;
}

// Where a block's escapes begin, the bytes they drop and the bits of the next block they
// hold, from its "%"s and the bits `covered` an escape of the block before holds: by
// DroppedIfAllBegin when every "%" begins an escape (`everyPercentBegins`), else "%" by
// "%".
struct BlockEscapes {
  std::uint64_t starts, dropped, carried;
  bool everyPercentBegins;
};
TEXTCODECS_INLINE BlockEscapes FindEscapes(std::uint64_t percents, std::uint64_t covered) {
  BlockEscapes e{percents, 0, 0, true};
  e.dropped = DroppedIfAllBegin(percents, covered, e.carried);
  if ((percents & e.dropped) != 0) {
    e.starts = EscapeStarts<false>(percents, covered);
    e.dropped = DroppedBytes(e.starts, covered);
    e.carried = CarriedCover(e.starts);
    e.everyPercentBegins = false;
  }
  return e;
}

// The value of each byte as a hex digit, 0 for a byte that is none.
TEXTCODECS_INLINE __m256i HexValues(__m256i v) {
  // PSHUFB reads a byte's low nibble and its top bit: v itself indexes by column, and a
  // byte of 0x80 or more gives 0 there while its row adds 0x80.
  const __m256i row = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
  const __m256i sum =
      _mm256_adds_epu8(_mm256_shuffle_epi8(Table32(kHexRowAddend), row), _mm256_shuffle_epi8(Table32(kHexColumn), v));
  return _mm256_shuffle_epi8(Table32(kNibbleValue), sum);
}

TEXTCODECS_INLINE __m256i BytesOfBits(std::uint32_t bits) {
  const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)), Table32(kMaskByteOfLane));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, Table32(kBitOfByte)), Table32(kBitOfByte));
}

// Escape values from the hex digits that follow each byte: `high` holds the digits one
// byte on, `low` those two bytes on.
TEXTCODECS_INLINE __m256i EscapeValues(__m256i high, __m256i low) {
  return _mm256_or_si256(_mm256_slli_epi16(high, 4), low);
}

// The shuffle that keeps an 8-byte group's bytes, in the low half of a 16-byte load.
TEXTCODECS_INLINE __m128i CompactRow(const std::array<std::uint64_t, 257>& rows, unsigned dropped) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.data() + dropped));
}

// Writes the bytes of a 16-byte lane whose bits in `dropped` are clear, kept ones first,
// one 8-byte store per group: up to 16 bytes at `to`. Returns the end of the kept ones.
TEXTCODECS_INLINE Byte* SqueezeLane(__m128i lane, unsigned dropped, Byte* to) {
  const unsigned first = dropped & 0xFF, second = dropped >> 8 & 0xFF;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(lane, CompactRow(kCompactAt0, first)));
  to += kKeptCount[first];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(lane, CompactRow(kCompactAt1, second)));
  return to + kKeptCount[second];
}

// The same for a 32-byte half: up to 32 bytes at `to`.
TEXTCODECS_INLINE Byte* SqueezeHalf(__m256i bytes, std::uint32_t dropped, Byte* to) {
  to = SqueezeLane(_mm256_castsi256_si128(bytes), dropped & 0xFFFF, to);
  return SqueezeLane(_mm256_extracti128_si256(bytes, 1), dropped >> 16, to);
}

// Writes the kept bytes of one 32-byte half (`count` of them) at `to`, through a stack
// block when fewer than 32 bytes of room remain. False when `count` does not fit.
TEXTCODECS_INLINE bool PutHalf(__m256i bytes, std::uint32_t dropped, std::size_t count, Byte*& to, const Byte* end) {
  const auto room = static_cast<std::size_t>(end - to);
  if (room >= 32) {
    if (dropped == 0) {
      Store32(to, bytes);
    } else {
      SqueezeHalf(bytes, dropped, to);
    }
  } else {
    if (count > room) return false;
    alignas(32) Byte block[32];
    SqueezeHalf(bytes, dropped, block);
    CopyShort(to, block, count);
  }
  to += count;
  return true;
}

// The 32 bytes `offset` on from `from`, of which `readable` bytes from `from` exist; zeros
// past them. Reads only readable bytes, straight into a register.
TEXTCODECS_INLINE __m256i LoadTailAt(const Byte* from, std::size_t offset, std::size_t readable) {
  if (offset >= readable) return _mm256_setzero_si256();
  return LoadUpTo32(from + offset, std::min<std::size_t>(readable - offset, 32));
}

}  // namespace

std::uint64_t URLComponentDecodedLength(ByteSpan in) {
  const Byte* p = in.data();
  const std::size_t n = in.size();
  std::size_t i = 0;
  std::uint64_t covered = 0, escapes = 0;
  // Blocks that hold neither of the input's last two bytes.
  for (; n - i >= 66; i += 64) {
    const BlockEscapes found = FindEscapes(PercentBits(Load32(p + i), Load32(p + i + 32)), covered);
    escapes += static_cast<std::uint64_t>(_mm_popcnt_u64(found.starts));
    covered = found.carried;
  }
  for (; i < n; i += 64) {
    const std::size_t length = std::min<std::size_t>(n - i, 64);
    const std::size_t lowLength = std::min<std::size_t>(length, 32);
    const __m256i low = LoadUpTo32(p + i, lowLength), high = LoadUpTo32(p + i + lowLength, length - lowLength);
    const std::uint64_t percents = PercentBits(low, high) & MayBegin(length, n - i - length);
    const std::uint64_t starts = EscapeStarts<false>(percents, covered);
    escapes += static_cast<std::uint64_t>(_mm_popcnt_u64(starts));
    covered = CarriedCover(starts);
  }
  return n - 2 * escapes;
}

// A block of the main loop reads 96 bytes: its own 64 and the next block's first 32,
// which it hands on with their hex values.
constexpr std::size_t kBlockReach = 96;

// A block's loads and "%" masks: each turn of the main loop takes them for the next
// block before it writes the block ahead of it, so they need not wait for the stores'
// addresses, which wait for that block's escapes.
struct ScannedBlock {
  __m256i low, high, next, lowPercents, highPercents;
  std::uint64_t percents;
};

// Scans the block at `block`, whose first 32 bytes are `low`.
TEXTCODECS_INLINE ScannedBlock ScanBlock(const Byte* block, __m256i low) {
  const __m256i percent = _mm256_set1_epi8('%');
  const __m256i high = Load32(block + 32), next = Load32(block + 64);
  const __m256i lowPercents = _mm256_cmpeq_epi8(low, percent), highPercents = _mm256_cmpeq_epi8(high, percent);
  const std::uint64_t percents = static_cast<std::uint32_t>(_mm256_movemask_epi8(lowPercents)) |
                                 std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(highPercents))} << 32;
  return {low, high, next, lowPercents, highPercents, percents};
}

// A block with its escapes' values in place of their "%"s, and the bytes to drop.
struct DecodedBlock {
  __m256i low, high;
  std::uint64_t dropped;
};

// Decodes a scanned block, given the hex values of its first 32 bytes in `lowDigits` and
// the bits of it that an escape before it holds in `covered`; leaves both, and in `low`
// the next block's first 32 bytes, for the next block.
TEXTCODECS_INLINE DecodedBlock DecodeBlock(const ScannedBlock& block, __m256i& low, __m256i& lowDigits,
                                           std::uint64_t& covered) {
  const __m256i nextDigits = HexValues(block.next);
  const std::uint64_t percents = block.percents;
  low = block.next;
  // A block without escapes is copied as it is. Laid out off the main path: dense escapes
  // measure faster so, and plain text still skips the values.
  if (__builtin_expect((percents | covered) == 0, 0)) {
    lowDigits = nextDigits;
    return {block.low, block.high, 0};
  }
  const __m256i highDigits = HexValues(block.high);
  // Unless an escape holds a "%", every "%" begins one, and the "%" bytes serve as the
  // starts' byte masks.
  const BlockEscapes found = FindEscapes(percents, covered);
  __m256i lowStarts = block.lowPercents, highStarts = block.highPercents;
  if (!found.everyPercentBegins) {
    lowStarts = BytesOfBits(static_cast<std::uint32_t>(found.starts));
    highStarts = BytesOfBits(static_cast<std::uint32_t>(found.starts >> 32));
  }
  // Each escape's digits are the hex values one and two bytes on, in each lane from the
  // lane itself and the one after it.
  const __m256i lowAfter = _mm256_permute2x128_si256(lowDigits, highDigits, 0x21);
  const __m256i highAfter = _mm256_permute2x128_si256(highDigits, nextDigits, 0x21);
  const __m256i lowValues =
      EscapeValues(_mm256_alignr_epi8(lowAfter, lowDigits, 1), _mm256_alignr_epi8(lowAfter, lowDigits, 2));
  const __m256i highValues =
      EscapeValues(_mm256_alignr_epi8(highAfter, highDigits, 1), _mm256_alignr_epi8(highAfter, highDigits, 2));
  covered = found.carried;
  lowDigits = nextDigits;
  return {_mm256_blendv_epi8(block.low, lowValues, lowStarts), _mm256_blendv_epi8(block.high, highValues, highStarts),
          found.dropped};
}

// Writes a decoded block's kept bytes at `to`: up to 64 bytes. Returns the end of them.
TEXTCODECS_INLINE Byte* PutBlock(const DecodedBlock& block, Byte* to) {
  if (block.dropped == 0) {
    Store32(to, block.low);
    Store32(to + 32, block.high);
    return to + 64;
  }
  to = SqueezeHalf(block.low, static_cast<std::uint32_t>(block.dropped), to);
  return SqueezeHalf(block.high, static_cast<std::uint32_t>(block.dropped >> 32), to);
}

bool DecodeURLComponent(ByteSpan in, OutputSpan out) {
  const Byte* p = in.data();
  const std::size_t n = in.size();
  Byte* to = out.data();
  Byte* const end = to + out.size();
  std::size_t i = 0;
  std::uint64_t covered = 0;
  while (n - i >= kBlockReach) {
    // A block writes at most 64 bytes, so this many run without a look at the room left.
    const std::size_t blocks = std::min((n - i - kBlockReach) / 64 + 1, static_cast<std::size_t>(end - to) / 64);
    if (blocks == 0) break;
    const Byte* block = p + i;
    __m256i low = Load32(block);
    __m256i digits = HexValues(low);
    DecodedBlock decoded = DecodeBlock(ScanBlock(block, low), low, digits, covered);
    for (std::size_t b = 1; b < blocks; ++b) {
      block += 64;
      const ScannedBlock scanned = ScanBlock(block, low);
      to = PutBlock(decoded, to);
      decoded = DecodeBlock(scanned, low, digits, covered);
    }
    to = PutBlock(decoded, to);
    i += 64 * blocks;
  }
  // The last bytes, and any the room left made the loop above leave: loaded piece by
  // piece, zeros after the input's end, written through PutHalf's bounds.
  for (; i < n; i += 64) {
    const Byte* const block = p + i;
    const std::size_t readable = n - i;
    const std::size_t length = std::min<std::size_t>(readable, 64);
    const __m256i low = LoadTailAt(block, 0, readable), high = LoadTailAt(block, 32, readable);
    const std::uint64_t percents = PercentBits(low, high) & MayBegin(length, readable - length);
    const std::uint64_t starts = EscapeStarts<false>(percents, covered);
    const std::uint64_t dropped = DroppedBytes(starts, covered) & LowBits(length);
    const std::uint64_t keptBits = ~dropped & LowBits(length);
    const std::size_t halves = length > 32 ? 2 : 1;
    for (std::size_t half = 0; half < halves; ++half) {
      const std::size_t at = 32 * half;
      const __m256i values =
          EscapeValues(HexValues(LoadTailAt(block, at + 1, readable)), HexValues(LoadTailAt(block, at + 2, readable)));
      const auto halfStarts = static_cast<std::uint32_t>(starts >> at);
      const __m256i bytes = _mm256_blendv_epi8(half == 0 ? low : high, values, BytesOfBits(halfStarts));
      const auto halfKept = static_cast<std::uint32_t>(keptBits >> at);
      if (!PutHalf(bytes, static_cast<std::uint32_t>(dropped >> at), static_cast<std::size_t>(_mm_popcnt_u32(halfKept)),
                   to, end)) {
        return false;
      }
    }
    covered = CarriedCover(starts);
  }
  return to == end;
}

#undef TEXTCODECS_INLINE

}  // namespace codecs::avx2
