// Base64 with AVX2, after Muła and Lemire: 24 bytes become 32 symbols with two
// shuffles, two multiplies, a blend and a table of offsets; 32 symbols are checked
// and turned back into 24 bytes with two nibble lookups, two multiply-adds and two
// shuffles.
// Lines of 40 symbols or more are encoded whole, their last block ending at the line's
// end (lines of 76 two at a time, their last 9 bytes sharing a block); in lines of 32
// to 39 symbols and after the last whole line, the block that ends a line gets its
// break by a blend with the block shifted by two bytes; shorter lines take a block each.
// Without line breaks the blocks write on 32-byte bounds, and the last one, read back
// from the input's end, carries the partial group and its padding; an input of 32 to
// 72 bytes on one line is three such blocks at most, with none of the loops' set-up,
// and a shorter one is read and written by masked loads and stores of whole dwords.
// The decoder takes four blocks of symbols at a time, written before their one check;
// a block with one run of one or two skipped bytes (a CR LF) by blending it with the
// bytes after the run; once a CR LF has ended a line, the lines after it, if as long,
// whole (lines of 76 two at a time); any other block by packing its symbols together
// with shuffles from a table; and the last bytes up to the first "=" as the end of a
// block read back from the input's end, or for an input under 32 bytes in whole groups
// as its own dwords, by a masked load. The scalar code finishes what is left. The
// count takes like shortcuts: line pairs of 76, then turns of 128 symbols counted whole,
// then sums of skipped bytes per byte lane.
//
// Everything here but the three entries has internal linkage and nothing here is
// shared with code built for the baseline, so no copy built for AVX2 can stand in
// for one the baseline calls.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/Base64.h"
#include "codecs/Base64Shape.h"

namespace codecs::avx2 {
namespace {

constexpr std::uint8_t kNotSymbol = 0xFF;

// -- Encoding ---------------------------------------------------------------------

// Spreads the 3 bytes of each group over the 4 bytes of a dword as b1 b0 b2 b1, for
// lanes that hold their 12 bytes from byte 0, and a first lane that holds them from 4.
[[gnu::always_inline]] inline __m256i SpreadFrom(__m256i bytes, bool firstLaneFrom4) {
  const __m256i fromStart = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3, 5, 4,
                                             7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i firstFrom4 = _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14, 1, 0, 2, 1, 4, 3,
                                              5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  return _mm256_shuffle_epi8(bytes, firstLaneFrom4 ? firstFrom4 : fromStart);
}

// 32 symbols of the 24 bytes at `in`, read as two 16-byte halves (28 bytes read).
[[gnu::always_inline]] inline __m256i LoadGroups(const unsigned char* in) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
  return SpreadFrom(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), false);
}

// The same from one 32-byte read that starts 4 bytes before `in`, which must exist.
[[gnu::always_inline]] inline __m256i LoadGroupsAfter(const unsigned char* in) {
  return SpreadFrom(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in - 4)), true);
}

// The same for the 24 bytes that end at `end`, from one 32-byte read that ends there
// (so 8 bytes before the groups must exist), its dwords moved to the lanes first.
[[gnu::always_inline]] inline __m256i LoadGroupsEndingAt(const unsigned char* end) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(end - 32));
  return SpreadFrom(_mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(2, 3, 4, 5, 5, 6, 7, 7)), false);
}

// Spread groups to symbols: the multiplies move the four 6-bit fields into place,
// then each field's range (A-Z, a-z, 0-9, +, /) picks the offset that makes it ASCII.
// In each dword, b0 b1 as the first word and b1 b2 as the second, the high multiply
// shifts the first right by 10 and the second by 6, leaving fields 0 and 2 in the low
// byte of each word; the low one shifts them left by 4 and 8, leaving fields 1 and 3
// in the high byte. Those four bytes, blended, carry other bits only above the field,
// so one mask clears them all (where masking each word first would take two).
[[gnu::always_inline]] inline __m256i EncodeSpread(__m256i spread) {
  const __m256i lowBytes = _mm256_mulhi_epu16(spread, _mm256_set1_epi32(0x04000040));
  const __m256i highBytes = _mm256_mullo_epi16(spread, _mm256_set1_epi32(0x01000010));
  const __m256i fields = _mm256_blendv_epi8(lowBytes, highBytes, _mm256_set1_epi16(static_cast<short>(0xFF00)));
  const __m256i values = _mm256_and_si256(fields, _mm256_set1_epi8(0x3F));
  // 0-25 -> 0, 26-51 -> 1, 52-61 -> 2-11, 62 -> 12, 63 -> 13: a compare written as
  // "values > 25" stays one compare (the other way round GCC makes it two).
  const __m256i range =
      _mm256_sub_epi8(_mm256_subs_epu8(values, _mm256_set1_epi8(51)), _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
  const __m256i offsets =
      _mm256_setr_epi8('A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0, 'A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0);
  return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
}

// The spread of the 8 groups that end with the input's last bytes, read as the 32
// bytes before `end`, its dwords moved to the lanes first: `missing` (0 to 2) bytes
// of the last group lie past the end, and read as 0.
struct SpreadTables {
  std::int8_t indices[3][32];
};
constexpr SpreadTables kLastSpread = [] {
  SpreadTables tables{};
  constexpr std::int8_t kGroupOrder[4] = {1, 0, 2, 1};
  for (int missing = 0; missing < 3; ++missing) {
    for (int lane = 0; lane < 2; ++lane) {
      for (int at = 0; at < 16; ++at) {
        // Lane 0 holds bytes 8 to 23 of the read, lane 1 bytes 20 to 31 then 28 to 31.
        const int offset = missing + at / 4 * 3 + kGroupOrder[at % 4];
        const bool past = lane == 1 && offset >= 12;
        tables.indices[missing][lane * 16 + at] = static_cast<std::int8_t>(past ? -1 : offset);
      }
    }
  }
  return tables;
}();

[[gnu::always_inline]] inline void Store(unsigned char* out, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}

// 0xFF from byte 32 on: read from 32 - k, byte j is 0xFF when j >= k.
constexpr std::uint8_t kFromRamp[64] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                        0,    0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// 0xFF at bytes 32 and 33: read from 32 - k, bytes k and k + 1 are 0xFF.
constexpr std::uint8_t kPairAt[64] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

[[gnu::always_inline]] inline __m256i Window(const std::uint8_t* table, unsigned at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 32 - at));
}

// Symbols 0 to k - 1, CR LF, symbols k to 29 (k even); symbols 30 and 31 are left over.
[[gnu::always_inline]] inline __m256i WithBreakAt(__m256i symbols, unsigned k) {
  const __m256i shifted = _mm256_alignr_epi8(symbols, _mm256_permute2x128_si256(symbols, symbols, 0x08), 14);
  const __m256i spliced = _mm256_blendv_epi8(symbols, shifted, Window(kFromRamp, k));
  return _mm256_blendv_epi8(spliced, _mm256_set1_epi16(0x0A0D), Window(kPairAt, k));
}

void PutLineBreak(unsigned char* out) {
  out[0] = '\r';
  out[1] = '\n';
}

// Blocks while at least 28 bytes are left, so that every read stays inside the input;
// the encoding of 28 bytes or more is 38 symbols or more, so every 32- and 34-byte
// write stays inside the result. Returns where the scalar code takes over.
struct EncodeCursor {
  const unsigned char* in;
  unsigned char* out;
  std::uint64_t lineLeft;
};

// The symbols of the input's last 8 groups, the last of them `partial` bytes (0 for a
// whole group), "=" padded: the end of the encoding, when 32 bytes of input end at `end`.
[[gnu::always_inline]] inline __m256i EncodeLastGroups(const unsigned char* end, unsigned partial) {
  const unsigned missing = (3 - partial) % 3;
  const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(end - 32)),
                                                    _mm256_setr_epi32(2, 3, 4, 5, 5, 6, 7, 7));
  const __m256i spread =
      _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLastSpread.indices[missing])));
  return _mm256_blendv_epi8(EncodeSpread(spread), _mm256_set1_epi8('='), Window(kFromRamp, 32 - missing));
}

EncodeCursor EncodeUnbroken(const unsigned char* const begin, const unsigned char* end, unsigned char* out) {
  const unsigned char* in = begin;
  if (end - in < 28) return {in, out, 0};
  Store(out, EncodeSpread(LoadGroups(in)));
  // The blocks after the first one start where their writes fall on 32-byte bounds,
  // the groups between written again, when whole groups can get there (the block
  // reads start up to 8 bytes before their groups, so at least 3 groups on).
  const auto misaligned = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(out) % 32);
  const std::size_t groups = misaligned % 4 == 0 && misaligned <= 20 ? 8 - misaligned / 4 : 8;
  for (in += groups * 3, out += groups * 4; end - in >= 52; in += 48, out += 64) {
    Store(out, EncodeSpread(LoadGroupsAfter(in)));
    Store(out + 32, EncodeSpread(LoadGroupsAfter(in + 24)));
  }
  for (; end - in >= 28; in += 24, out += 32) Store(out, EncodeSpread(LoadGroupsAfter(in)));
  // The last whole groups as the end of a block that ends with them, read again from
  // before them (32 bytes of input must end there): the groups before them give the
  // same symbols again.
  if (end - in >= 24) {
    Store(out, EncodeSpread(LoadGroupsEndingAt(in + 24)));
    in += 24;
    out += 32;
  }
  // The rest, the partial group included, the same way.
  if (in != end && end - begin >= 32) {
    out += (end - in + 2) / 3 * 4;
    Store(out - 32, EncodeLastGroups(end, static_cast<unsigned>(end - in) % 3));
    return {end, out, 0};
  }
  return {in, out, 0};
}

// 32 to 72 bytes on one line, as few blocks as cover them: the first 8 groups, the next
// 8 when the encoding has more than 64 symbols (read as the block that ends with them),
// and the input's last 8 groups with their padding, each block over the ones before.
// None of the long loops' set-up, which a short call would pay in full.
[[gnu::always_inline]] inline void EncodeShortLine(const unsigned char* in, std::size_t length, unsigned char* out,
                                                   std::size_t outLength) {
  Store(out, EncodeSpread(LoadGroups(in)));
  if (outLength > 64) Store(out + 32, EncodeSpread(LoadGroupsEndingAt(in + 48)));
  Store(out + outLength - 32, EncodeLastGroups(in + length, static_cast<unsigned>(length % 3)));
}

[[gnu::always_inline]] inline __m256i DwordIndices() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }

// Dword j set when j < n.
[[gnu::always_inline]] inline __m256i DwordsBelow(std::size_t n) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n)), DwordIndices());
}

// The whole dwords of fewer than 32 bytes by a masked load: the masked-off dwords are
// not read (and cannot fault), and read as 0.
[[gnu::always_inline]] inline __m256i LoadGroupsUpTo32(const unsigned char* in, std::size_t length) {
  return _mm256_maskload_epi32(reinterpret_cast<const int*>(in), DwordsBelow(length / 4));
}

// 1 to 31 bytes in a vector, zeros after them: the dwords they fill by a masked load,
// and their last 1 to 3 bytes in the dword after.
[[gnu::always_inline]] inline __m256i LoadUnder32(const unsigned char* in, std::size_t length) {
  const std::size_t whole = length / 4;
  const __m256i bytes = LoadGroupsUpTo32(in, length);
  const std::size_t rest = length % 4;
  if (rest == 0) return bytes;
  const unsigned char* const tail = in + 4 * whole;
  std::uint32_t last = tail[0];
  if (rest > 1) last |= std::uint32_t{tail[1]} << 8;
  if (rest > 2) last |= std::uint32_t{tail[2]} << 16;
  const __m256i at = _mm256_cmpeq_epi32(_mm256_set1_epi32(static_cast<int>(whole)), DwordIndices());
  return _mm256_blendv_epi8(bytes, _mm256_set1_epi32(static_cast<int>(last)), at);
}

// The symbols of the groups in the dwords of `bytes` that `dwords` picks, three to a
// lane as LoadGroups places them; those from symbol `real` on (up to 32) made "=", as
// the zeros past the input gave them.
[[gnu::always_inline]] inline __m256i EncodeDwords(__m256i bytes, __m256i dwords, std::size_t real) {
  const __m256i symbols = EncodeSpread(SpreadFrom(_mm256_permutevar8x32_epi32(bytes, dwords), false));
  return _mm256_blendv_epi8(symbols, _mm256_set1_epi8('='),
                            Window(kFromRamp, static_cast<unsigned>(real < 32 ? real : 32)));
}

// 1 to 31 bytes on one line, in registers: read by LoadUnder32, bytes 0-11 and 12-23 to
// the two lanes as LoadGroups puts them, bytes 24-31 after, and the symbols written by
// masked stores of whole dwords, as the result is whole groups.
void EncodeUnder32(const unsigned char* in, std::size_t length, unsigned char* out, std::size_t outLength) {
  const __m256i bytes = LoadUnder32(in, length);
  const std::size_t real = (4 * length + 2) / 3;  // symbols that hold input bits
  const __m256i first = EncodeDwords(bytes, _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6), real);
  if (outLength <= 32) {
    _mm256_maskstore_epi32(reinterpret_cast<int*>(out), DwordsBelow(outLength / 4), first);
    return;
  }
  Store(out, first);
  const __m256i second = EncodeDwords(bytes, _mm256_setr_epi32(6, 7, 7, 7, 7, 7, 7, 7), real - 32);
  _mm256_maskstore_epi32(reinterpret_cast<int*>(out + 32), DwordsBelow((outLength - 32) / 4), second);
}

// Lines of 32 symbols or more, from a line's start: at most one break falls in a block.
EncodeCursor EncodeLongLinesByBlocks(const unsigned char* in, const unsigned char* end, unsigned char* out,
                                     std::uint64_t wrap) {
  std::uint64_t lineLeft = wrap;
  if (end - in < 28) return {in, out, lineLeft};
  __m256i symbols = EncodeSpread(LoadGroups(in));
  for (;;) {
    if (lineLeft > 32) {
      Store(out, symbols);
      out += 32;
      lineLeft -= 32;
    } else if (lineLeft == 32) {
      Store(out, symbols);
      PutLineBreak(out + 32);
      out += 34;
      lineLeft = wrap;
    } else {
      const auto k = static_cast<unsigned>(lineLeft);
      Store(out, WithBreakAt(symbols, k));
      const auto leftOver = static_cast<std::uint16_t>(_mm256_extract_epi16(symbols, 15));
      std::memcpy(out + 32, &leftOver, 2);
      out += 34;
      lineLeft = wrap - (32 - k);
    }
    in += 24;
    if (end - in < 28) break;
    symbols = EncodeSpread(LoadGroupsAfter(in));
  }
  return {in, out, lineLeft};
}

// One whole line of `wrap` symbols (40 or more) from its first block's spread bytes:
// blocks from the line's start, the last one ending at the line's end over the one
// before, then CR LF. Its reads start 4 bytes after the line's start and end 4 bytes
// past the line, its writes end with its CR LF.
[[gnu::always_inline]] inline void EncodeLine(const unsigned char* in, unsigned char* out, std::uint64_t wrap,
                                              __m256i firstSpread) {
  const auto lineBytes = static_cast<std::size_t>(wrap / 4 * 3);
  Store(out, EncodeSpread(firstSpread));
  for (std::size_t at = 32; at + 32 < wrap; at += 32) Store(out + at, EncodeSpread(LoadGroupsAfter(in + at / 4 * 3)));
  Store(out + wrap - 32, EncodeSpread(LoadGroupsAfter(in + lineBytes - 24)));
  PutLineBreak(out + wrap);
}

// Whole lines one at a time, so that every line takes the same turns, the first
// line's first block from two reads as nothing lies before it; the blocks finish.
[[gnu::always_inline]] inline EncodeCursor EncodeLinesOf(const unsigned char* in, const unsigned char* end,
                                                         unsigned char* out, std::uint64_t wrap) {
  const auto lineBytes = static_cast<std::ptrdiff_t>(wrap / 4 * 3);
  if (end - in >= lineBytes + 4) {
    EncodeLine(in, out, wrap, LoadGroups(in));
    for (in += lineBytes, out += wrap + 2; end - in >= lineBytes + 4; in += lineBytes, out += wrap + 2) {
      EncodeLine(in, out, wrap, LoadGroupsAfter(in));
    }
  }
  return EncodeLongLinesByBlocks(in, end, out, wrap);
}

// Lines of 76 two at a time: each line's first 48 bytes as two blocks, the last 9
// bytes of both lines as the two lanes of a third, 12 symbols and CR LF each, their
// stores' last two bytes for the next line to overwrite. A pair's reads start 4 bytes
// after it and end with it, its writes end 2 bytes past it, while 4 bytes follow it;
// the first line goes alone, as nothing lies before it.
EncodeCursor EncodeLinesOf76(const unsigned char* in, const unsigned char* end, unsigned char* out) {
  if (end - in < 61) return EncodeLongLinesByBlocks(in, end, out, 76);
  EncodeLine(in, out, 76, LoadGroups(in));
  in += 57;
  out += 78;
  const __m256i tailSpread = _mm256_setr_epi8(8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14, 0, 0, 0, 0, 8, 7, 9, 8, 11,
                                              10, 12, 11, 14, 13, 15, 14, 0, 0, 0, 0);
  for (; end - in >= 118; in += 114, out += 156) {
    Store(out, EncodeSpread(LoadGroupsAfter(in)));
    Store(out + 32, EncodeSpread(LoadGroupsAfter(in + 24)));
    const __m256i tails =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 41))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 98)), 1);
    const __m256i lineEnds =
        _mm256_blend_epi32(EncodeSpread(_mm256_shuffle_epi8(tails, tailSpread)), _mm256_set1_epi32(0x0A0D), 0x88);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64), _mm256_castsi256_si128(lineEnds));
    Store(out + 78, EncodeSpread(LoadGroupsAfter(in + 57)));
    Store(out + 110, EncodeSpread(LoadGroupsAfter(in + 81)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 142), _mm256_extracti128_si256(lineEnds, 1));
  }
  return EncodeLinesOf(in, end, out, 76);
}

// Lines of 32 symbols or more; the usual width of 76 with its turns known when compiling.
[[gnu::noinline]] EncodeCursor EncodeLongLines(const unsigned char* in, const unsigned char* end, unsigned char* out,
                                               std::uint64_t wrap) {
  if (wrap == 76) return EncodeLinesOf76(in, end, out);
  if (wrap < 40) return EncodeLongLinesByBlocks(in, end, out, wrap);
  return EncodeLinesOf(in, end, out, wrap);
}

// Lines shorter than a block: a block per line, written whole; the next line's
// block overwrites what lies past the line's end.
[[gnu::noinline]] EncodeCursor EncodeShortLines(const unsigned char* in, const unsigned char* end, unsigned char* out,
                                                std::uint64_t wrap) {
  const auto lineBytes = static_cast<std::ptrdiff_t>(wrap / 4 * 3);
  for (; end - in >= 28; in += lineBytes, out += wrap + 2) {
    Store(out, EncodeSpread(LoadGroups(in)));
    PutLineBreak(out + wrap);
  }
  return {in, out, wrap};
}

// Inputs longer than one short line, out of line: the short calls' path then sets up
// no frame for them.
[[gnu::noinline]] void EncodeLong(ByteSpan in, std::uint64_t wrap, OutputSpan out) {
  const unsigned char* const end = in.data() + in.size();
  EncodeCursor cursor;
  if (wrap == 0) {
    cursor = EncodeUnbroken(in.data(), end, out.data());
  } else if (wrap >= 32) {
    cursor = EncodeLongLines(in.data(), end, out.data(), wrap);
  } else {
    cursor = EncodeShortLines(in.data(), end, out.data(), wrap);
  }
  if (cursor.in != end) {
    scalar::EncodeBase64Tail(cursor.in, static_cast<std::size_t>(end - cursor.in), wrap, cursor.lineLeft, cursor.out);
  }
}

// -- Decoding ---------------------------------------------------------------------

// Symbol value by byte, kNotSymbol outside the alphabet ("=" included).
struct DecodeTable {
  std::uint8_t value[256];
};
constexpr DecodeTable kDecode = [] {
  DecodeTable table{};
  for (auto& entry : table.value) entry = kNotSymbol;
  for (std::uint8_t v = 0; v < 64; ++v) table.value[kBase64Alphabet[v]] = v;
  return table;
}();

// A byte is a symbol when the class bits of its low nibble and of its high nibble
// have nothing in common: bit 0 high nibble 2 (+ and / only), bit 1 high nibble 3
// (digits), bit 2 high nibbles 4 and 6 (no @ or `), bit 3 high nibbles 5 and 7 (up to
// Z and z), bit 4 every other high nibble. Bit 6 (kPadClass) is "=" alone, so the
// counting pass sees an "=" without a compare of its own.
constexpr std::uint8_t kPadClass = 0x40;
constexpr std::uint8_t kLowNibbleClass[16] = {
    0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B | kPadClass, 0x1B, 0x1A};
constexpr std::uint8_t kHighNibbleClass[16] = {
    0x10, 0x10, 0x01, 0x02 | kPadClass, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
constexpr bool ClassesMatchAlphabet() {
  for (unsigned byte = 0; byte < 256; ++byte) {
    const unsigned classes = kLowNibbleClass[byte & 0x0F] & kHighNibbleClass[byte >> 4];
    if ((classes == 0) != (kDecode.value[byte] != kNotSymbol)) return false;
    if (((classes & kPadClass) != 0) != (byte == '=')) return false;
  }
  return true;
}
static_assert(ClassesMatchAlphabet());

// For counting, the other way round: a byte is a symbol when the class bits of its
// low nibble and of its high nibble share one of bits 0-3 (the classes as above), so
// the low nibble's lookup needs no mask: a byte from 0x80 on looks up 0, no symbol.
// "=" alone shares bit 6 (kPadClass), and counts as a symbol where it is not looked for.
constexpr std::uint8_t kLowNibbleSymbols[16] = {
    0x0A, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E, 0x0E, 0x0C, 0x05, 0x04, 0x04 | kPadClass, 0x04, 0x05};
constexpr std::uint8_t kHighNibbleSymbols[16] = {0, 0, 0x01, 0x02 | kPadClass, 0x04, 0x08, 0x04, 0x08, 0, 0, 0, 0, 0,
                                                 0, 0, 0};
constexpr bool SymbolClassesMatchAlphabet() {
  for (unsigned byte = 0; byte < 256; ++byte) {
    const unsigned classes = byte < 0x80 ? kLowNibbleSymbols[byte & 0x0F] & kHighNibbleSymbols[byte >> 4] : 0;
    if (((classes & 0x0F) != 0) != (kDecode.value[byte] != kNotSymbol)) return false;
    if (((classes & kPadClass) != 0) != (byte == '=')) return false;
    if ((classes == 0) == ((classes & 0x0F) != 0 || byte == '=')) return false;
  }
  return true;
}
static_assert(SymbolClassesMatchAlphabet());

[[gnu::always_inline]] inline __m256i Broadcast16(const std::uint8_t* table) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

[[gnu::always_inline]] inline __m256i HighNibbles(__m256i bytes) {
  return _mm256_and_si256(_mm256_srli_epi32(bytes, 4), _mm256_set1_epi8(0x0F));
}

// Nonzero bytes where `bytes` holds no symbol.
[[gnu::always_inline]] inline __m256i NotSymbols(__m256i bytes) {
  const __m256i low =
      _mm256_shuffle_epi8(Broadcast16(kLowNibbleClass), _mm256_and_si256(bytes, _mm256_set1_epi8(0x0F)));
  const __m256i high = _mm256_shuffle_epi8(Broadcast16(kHighNibbleClass), HighNibbles(bytes));
  return _mm256_and_si256(low, high);
}

// The same tables with "=" a byte like any other: a byte is a symbol when its classes
// share a bit, so the low nibble's lookup takes the byte as it is (from 0x80 on it
// looks up 0), one operation fewer than NotSymbols.
struct NibbleTable {
  std::uint8_t classes[16];
};
constexpr NibbleTable WithoutPadClass(const std::uint8_t (&table)[16]) {
  NibbleTable plain{};
  for (unsigned i = 0; i < 16; ++i) plain.classes[i] = table[i] & static_cast<std::uint8_t>(~kPadClass);
  return plain;
}
constexpr NibbleTable kLowNibbleOfSymbols = WithoutPadClass(kLowNibbleSymbols);
constexpr NibbleTable kHighNibbleOfSymbols = WithoutPadClass(kHighNibbleSymbols);

// Nonzero bytes where `bytes` holds a symbol, zero elsewhere; the blocks of a run are
// all symbols when the smallest of these, byte by byte, has no zero.
[[gnu::always_inline]] inline __m256i SymbolClasses(__m256i bytes) {
  return _mm256_and_si256(_mm256_shuffle_epi8(Broadcast16(kLowNibbleOfSymbols.classes), bytes),
                          _mm256_shuffle_epi8(Broadcast16(kHighNibbleOfSymbols.classes), HighNibbles(bytes)));
}

[[gnu::always_inline]] inline bool AllSymbols(__m256i smallestClasses) {
  const __m256i zeros = _mm256_cmpeq_epi8(smallestClasses, _mm256_setzero_si256());
  return _mm256_testz_si256(zeros, zeros) != 0;
}

// One bit per byte, set for the bytes that are symbols.
// Set bits of a 64-bit mask, in the width counts are kept in.
[[gnu::always_inline]] inline std::uint64_t PopCount(std::uint64_t mask) {
  return static_cast<std::uint64_t>(_mm_popcnt_u64(mask));
}

[[gnu::always_inline]] inline std::uint32_t SymbolMask(__m256i bytes) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(NotSymbols(bytes), _mm256_setzero_si256())));
}

[[gnu::always_inline]] inline std::uint32_t PadMask(__m256i bytes) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('='))));
}

// The bits below the lowest set bit of `pads`, every bit when none is set: the bytes
// before the first "=".
template <typename Bits>
[[gnu::always_inline]] inline Bits BeforeFirstPad(Bits pads) {
  return pads != 0 ? (pads & -pads) - 1 : ~Bits{0};
}

// Symbols to values: an offset by high nibble, "/" apart from "+".
[[gnu::always_inline]] inline __m256i Values(__m256i symbols) {
  const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                           -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i slash = _mm256_cmpeq_epi8(symbols, _mm256_set1_epi8('/'));
  return _mm256_add_epi8(symbols, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(slash, HighNibbles(symbols))));
}

// 32 values to 12 bytes at the start of each lane.
[[gnu::always_inline]] inline __m256i DecodedInLanes(__m256i values) {
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  return _mm256_shuffle_epi8(groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0,
                                                      6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

// 32 values to 24 bytes, written as two 16-byte halves that end 4 bytes past them
// (for later writes to overwrite): two stores cost less than a lane-crossing shuffle.
[[gnu::always_inline]] inline void StoreDecoded(unsigned char* out, __m256i values) {
  const __m256i bytes = DecodedInLanes(values);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(bytes, 1));
}

// The same, written exactly: the second half as 8 bytes and 4.
[[gnu::always_inline]] inline void StoreDecodedExactly(unsigned char* out, __m256i values) {
  const __m256i bytes = DecodedInLanes(values);
  const __m128i high = _mm256_extracti128_si256(bytes, 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), high);
  const auto last = static_cast<std::uint32_t>(_mm_extract_epi32(high, 2));
  std::memcpy(out + 20, &last, 4);
}

// Decodes the 32 symbols at `in` to `out` as StoreDecoded does, unchecked, and
// returns SymbolClasses of them: callers gather the checks of several blocks and drop
// the writes of blocks that fail, so that no block's bytes wait in a register for
// their check. Blocks go in order, as each write runs 4 bytes into the next.
[[gnu::always_inline]] inline __m256i DecodeUnchecked(const unsigned char* in, unsigned char* out) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  StoreDecoded(out, Values(bytes));
  return SymbolClasses(bytes);
}

// The bytes of `ours` (a run of whole groups, at most 32 bytes, from byte 4k of the
// block `bytes`) as the end of an input, when they are symbols up to the first "=" or
// the end: the bytes the block gives (0 to 24, from its start), and how many of them
// `ours` gives; -1 when another byte is among them, for the scalar code to take on.
struct DecodeEnd {
  alignas(32) unsigned char bytes[32];
  std::ptrdiff_t length;
};
[[gnu::always_inline]] inline DecodeEnd DecodeEndBlock(__m256i bytes, std::uint32_t ours) {
  DecodeEnd last;
  const std::uint32_t pads = PadMask(bytes) & ours;
  const std::uint32_t beforePad = BeforeFirstPad(pads);
  const std::uint32_t wanted = ours & beforePad;
  if ((SymbolMask(bytes) & wanted) != wanted) {
    last.length = -1;
    return last;
  }
  // The bytes from the first "=" on count as "A", whose bits are all 0.
  const auto padAt = static_cast<unsigned>(pads != 0 ? __builtin_ctz(pads) : 32);
  const __m256i kept = _mm256_blendv_epi8(bytes, _mm256_set1_epi8('A'), Window(kFromRamp, padAt));
  // One store, which the reads of CopyShort take their bytes from without waiting.
  Store(last.bytes,
        _mm256_permutevar8x32_epi32(DecodedInLanes(Values(kept)), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7)));
  last.length = static_cast<std::ptrdiff_t>(PopCount(wanted) * 3 / 4);
  return last;
}

// Copies `length` bytes (at most 32) with two overlapping moves of the widest size that fits.
void CopyShort(unsigned char* to, const unsigned char* from, unsigned length) {
  if (length >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + length - 16, from + length - 16, 16);
  } else if (length >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + length - 8, from + length - 8, 8);
  } else if (length >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + length - 4, from + length - 4, 4);
  } else if (length > 0) {
    to[0] = from[0];
    to[length / 2] = from[length / 2];
    to[length - 1] = from[length - 1];
  }
}

// The indices of the set bits of every byte, in order, for packing 8 bytes together.
struct PackTable {
  std::uint64_t indices[256];
};
constexpr PackTable kPack = [] {
  PackTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::uint64_t indices = 0;
    unsigned placed = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((mask >> bit & 1) != 0) indices |= std::uint64_t{bit} << (8 * placed++);
    }
    table.indices[mask] = indices;
  }
  return table;
}();

// Packs the bytes of `half` whose bits are set in `keep` (16 bits) to `out`, 16 bytes written.
unsigned char* PackHalf(__m128i half, unsigned keep, unsigned char* out) {
  const __m128i indices = _mm_add_epi8(_mm_set_epi64x(static_cast<long long>(kPack.indices[keep >> 8]),
                                                      static_cast<long long>(kPack.indices[keep & 0xFF])),
                                       _mm_set_epi64x(0x0808080808080808, 0));
  const __m128i packed = _mm_shuffle_epi8(half, indices);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  out += _mm_popcnt_u32(keep & 0xFF);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(packed, packed));
  return out + _mm_popcnt_u32(keep >> 8);
}

using DecodeCursor = scalar::Base64DecodeCursor;

// Lines of `lineLength` symbols (a multiple of 4, 32 or more), each ended by CR LF,
// from `in` at the start of one: a line as blocks of 32 symbols from its start, the
// last one ending at the line's end over the one before, so that every line takes the
// same turns. Stops at the first line that is not such a line, or near the ends.
[[gnu::always_inline]] inline DecodeCursor DecodeLinesOf(const unsigned char* in, const unsigned char* end,
                                                         unsigned char* out, const unsigned char* outEnd,
                                                         std::size_t lineLength) {
  const std::size_t lineBytes = lineLength / 4 * 3;
  // The last block writes 4 bytes past the line's result.
  while (static_cast<std::size_t>(end - in) >= lineLength + 2 &&
         static_cast<std::size_t>(outEnd - out) >= lineBytes + 4 && in[lineLength] == '\r' &&
         in[lineLength + 1] == '\n') {
    __m256i classes = _mm256_set1_epi8(-1);
    for (std::size_t at = 0;; at += 32) {
      if (at > lineLength - 32) at = lineLength - 32;
      classes = _mm256_min_epu8(classes, DecodeUnchecked(in + at, out + at / 4 * 3));
      if (at == lineLength - 32) break;
    }
    // A line with a byte outside the alphabet is left to the caller, its writes to be overwritten.
    if (!AllSymbols(classes)) break;
    in += lineLength + 2;
    out += lineBytes;
  }
  return {in, out, 0, 0};
}

// Lines of 76 two at a time, from the start of one: each line's first 64 symbols as
// two blocks, the last 12 of both lines as the two lanes of a third, the CR LF after
// them and the next line's first two bytes (which must exist) taken as "AAAA" once
// the CR LF is checked. Writes end 7 bytes past the pair's result.
[[gnu::noinline]] DecodeCursor DecodeLinePairsOf76(const unsigned char* in, const unsigned char* end,
                                                   unsigned char* out, const unsigned char* outEnd) {
  while (end - in >= 158 && outEnd - out >= 121 && in[76] == '\r' && in[77] == '\n' && in[154] == '\r' &&
         in[155] == '\n') {
    const __m256i tails = _mm256_blend_epi32(
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 64))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 142)), 1),
        _mm256_set1_epi8('A'), 0x88);
    __m256i classes = DecodeUnchecked(in, out);
    classes = _mm256_min_epu8(classes, DecodeUnchecked(in + 32, out + 24));
    classes = _mm256_min_epu8(classes, SymbolClasses(tails));
    const __m256i tailBytes = DecodedInLanes(Values(tails));  // 9 bytes of each line's 12 in each lane
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm256_castsi256_si128(tailBytes));
    classes = _mm256_min_epu8(classes, DecodeUnchecked(in + 78, out + 57));
    classes = _mm256_min_epu8(classes, DecodeUnchecked(in + 110, out + 81));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 105), _mm256_extracti128_si256(tailBytes, 1));
    if (!AllSymbols(classes)) break;
    in += 156;
    out += 114;
  }
  return {in, out, 0, 0};
}

// The usual width of 76 with its turns known when compiling, two lines at a time while
// it can. Kept apart from the block loop, whose constants would otherwise crowd this
// loop's registers out.
[[gnu::noinline]] DecodeCursor DecodeLines(const unsigned char* in, const unsigned char* end, unsigned char* out,
                                           const unsigned char* outEnd, std::size_t lineLength) {
  if (lineLength == 76) {
    const DecodeCursor pairs = DecodeLinePairsOf76(in, end, out, outEnd);
    return DecodeLinesOf(pairs.in, end, pairs.out, outEnd, 76);
  }
  return DecodeLinesOf(in, end, out, outEnd, lineLength);
}

// Blocks of 32 symbols while 32 bytes can be read and 32 written. Stops before a
// block holding "=" and near the ends; the cursor says what the scalar code takes on.
[[gnu::noinline]] DecodeCursor DecodeBlocks(const unsigned char* const begin, const unsigned char* end,
                                            unsigned char* out, const unsigned char* outEnd) {
  alignas(32) unsigned char packed[64 + 8];
  bool packedCleared = false;  // cleared when first used, not by every short call
  const unsigned char* in = begin;
  const unsigned char* lineStart = begin;  // where the line after the last CR LF begins
  while (end - in >= 32 && outEnd - out >= 32) {
    // Four blocks of symbols only at a time, one test for all, each written as it is
    // decoded (in order, as each write runs into the next one's bytes).
    for (; end - in >= 128 && outEnd - out >= 100; in += 128, out += 96) {
      __m256i classes = DecodeUnchecked(in, out);
      classes = _mm256_min_epu8(classes, DecodeUnchecked(in + 32, out + 24));
      classes = _mm256_min_epu8(classes, DecodeUnchecked(in + 64, out + 48));
      classes = _mm256_min_epu8(classes, DecodeUnchecked(in + 96, out + 72));
      if (!AllSymbols(classes)) break;
    }
    if (end - in < 32 || outEnd - out < 32) break;
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i notSymbols = NotSymbols(bytes);
    if (_mm256_testz_si256(notSymbols, notSymbols) != 0) {
      StoreDecoded(out, Values(bytes));
      in += 32;
      out += 24;
      continue;
    }
    // One run of one or two skipped bytes from k: blend with the bytes after the run.
    const std::uint32_t skipped =
        ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(notSymbols, _mm256_setzero_si256())));
    const auto k = static_cast<unsigned>(__builtin_ctz(skipped));
    const unsigned run = k < 31 && (skipped >> (k + 1) & 1) != 0 ? 2 : 1;
    if (end - in >= 32 + run && (skipped >> k >> run) == 0 && in[k] != '=' && in[k + run - 1] != '=') {
      const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + run));
      const __m256i from = Window(kFromRamp, k);
      const __m256i afterSkipped = _mm256_and_si256(NotSymbols(after), from);
      if (_mm256_testz_si256(afterSkipped, afterSkipped) != 0) {
        StoreDecoded(out, Values(_mm256_blendv_epi8(bytes, after, from)));
        const auto lineLength = static_cast<std::size_t>(in + k - lineStart);
        if (run == 2 && in[k] == '\r' && in[k + 1] == '\n' && k % 4 == 0) {
          // A line break after whole groups: from the next line on, lines as long as this one.
          lineStart = in + k + 2;
          if (lineLength >= 32 && lineLength % 4 == 0) {
            const DecodeCursor lines = DecodeLines(lineStart, end, out + std::size_t{k / 4} * 3, outEnd, lineLength);
            if (lines.in != lineStart) {
              in = lineStart = lines.in;
              out = lines.out;
              continue;
            }
          }
        }
        in += 32 + run;
        out += 24;
        continue;
      }
    }
    // Any other mix: 64 bytes' symbols packed together, as many whole groups as fit
    // in a block decoded, the rest read again.
    if (end - in < 64) break;
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
    if ((PadMask(bytes) | PadMask(next)) != 0) break;
    const std::uint64_t symbols = std::uint64_t{SymbolMask(next)} << 32 | ~skipped;
    const auto count = static_cast<unsigned>(_mm_popcnt_u64(symbols));
    if (count < 4) {
      if (count == 0) {
        in += 64;
        continue;
      }
      const DecodeCursor gathered = scalar::GatherBase64Group(in, end, out);
      if (gathered.held != 0) return gathered;
      in = gathered.in;
      out = gathered.out;
      continue;
    }
    if (!packedCleared) {
      std::memset(packed, 0, sizeof packed);
      packedCleared = true;
    }
    unsigned char* at = packed;
    at = PackHalf(_mm256_castsi256_si128(bytes), static_cast<unsigned>(symbols & 0xFFFF), at);
    at = PackHalf(_mm256_extracti128_si256(bytes, 1), static_cast<unsigned>(symbols >> 16 & 0xFFFF), at);
    at = PackHalf(_mm256_castsi256_si128(next), static_cast<unsigned>(symbols >> 32 & 0xFFFF), at);
    PackHalf(_mm256_extracti128_si256(next, 1), static_cast<unsigned>(symbols >> 48), at);
    const unsigned taken = (count < 32 ? count : 32) & ~3U;
    StoreDecoded(out, Values(_mm256_load_si256(reinterpret_cast<const __m256i*>(packed))));
    out += std::size_t{taken / 4} * 3;
    // Read again from the first symbol not taken.
    in += taken == count ? 64 : __builtin_ctzll(_pdep_u64(std::uint64_t{1} << taken, symbols));
  }
  return {in, out, 0, 0};
}

// Symbols in lines of 76 ended by CR LF, from the start of one, two lines a turn as
// DecodeLinePairsOf76 reads them; stops at the first pair that is not two such lines
// of symbols only, or near the end, and says where.
[[gnu::noinline]] const unsigned char* CountLinePairsOf76(const unsigned char* at, const unsigned char* end,
                                                          std::uint64_t& count) {
  while (end - at >= 158 && at[76] == '\r' && at[77] == '\n' && at[154] == '\r' && at[155] == '\n') {
    const __m256i tails = _mm256_blend_epi32(
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 64))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 142)), 1),
        _mm256_set1_epi8('A'), 0x88);
    __m256i classes = SymbolClasses(tails);
    for (const std::ptrdiff_t block : {0, 32, 78, 110}) {
      classes =
          _mm256_min_epu8(classes, SymbolClasses(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + block))));
    }
    if (!AllSymbols(classes)) break;
    count += 152;
    at += 156;
  }
  return at;
}

}  // namespace

bool EncodeBase64(ByteSpan in, std::int32_t lineWrap, OutputSpan out) {
  const std::uint64_t wrap = EffectiveWrap(lineWrap);
  if (out.size() != EncodedLengthForWrap(in.size(), wrap)) return false;
  // A result shorter than a line has no break.
  if (in.size() <= 72 && (wrap == 0 || out.size() < wrap)) {
    if (in.size() >= 32) {
      EncodeShortLine(in.data(), in.size(), out.data(), out.size());
    } else if (!in.empty()) {
      EncodeUnder32(in.data(), in.size(), out.data(), out.size());
    }
    return true;
  }
  EncodeLong(in, wrap, out);
  return true;
}

namespace {

// The first LF among `n` bytes, or `n`: 64 bytes at a time, then 32, the bytes left
// over as the top of the 32 that end the span; a span shorter than that as two 16-byte
// halves that overlap, or by words. No library call, so the guess stays a leaf function.
std::size_t FindLineFeed(const unsigned char* bytes, std::size_t n) {
  if (n < 16) return FindLineFeedUnder16(bytes, n);
  if (n < 32) {
    const auto lineFeeds = [bytes](std::size_t at) {
      const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
      return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(half, _mm_set1_epi8('\n'))));
    };
    const std::uint32_t found = lineFeeds(0) | lineFeeds(n - 16) << (n - 16);
    return found != 0 ? static_cast<std::size_t>(__builtin_ctz(found)) : n;
  }
  const auto matches = [bytes](std::size_t at) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
    return _mm256_cmpeq_epi8(block, _mm256_set1_epi8('\n'));
  };
  const auto lineFeeds = [](__m256i found) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(found)); };
  std::size_t at = 0;
  for (; n - at >= 64; at += 64) {
    const __m256i first = matches(at);
    const __m256i second = matches(at + 32);
    const __m256i either = _mm256_or_si256(first, second);
    if (_mm256_testz_si256(either, either) == 0) {
      const std::uint64_t found = lineFeeds(first) | std::uint64_t{lineFeeds(second)} << 32;
      return at + static_cast<std::size_t>(__builtin_ctzll(found));
    }
  }
  if (n - at >= 32) {
    if (const std::uint32_t found = lineFeeds(matches(at)); found != 0) {
      return at + static_cast<std::size_t>(__builtin_ctz(found));
    }
    at += 32;
  }
  if (at == n) return n;
  const std::uint32_t found = lineFeeds(matches(n - 32)) >> (32 - (n - at));
  return found != 0 ? at + static_cast<std::size_t>(__builtin_ctz(found)) : n;
}

}  // namespace

std::uint64_t GuessBase64DecodedLength(ByteSpan in) { return GuessDecodedLength(in, FindLineFeed); }

std::uint64_t Base64DecodedLength(ByteSpan in) {
  const unsigned char* at = in.data();
  const unsigned char* const end = at + in.size();
  std::uint64_t count = 0;
  // Lines of 76 and CR LF, the usual form, counted line pair by line pair while they last.
  if (end - at >= 158 && at[76] == '\r' && at[77] == '\n') at = CountLinePairsOf76(at, end, count);
  // Runs of up to 63 turns of 128 bytes. In the rest of a run once a turn has held a
  // byte that is no symbol, the bytes that are no symbols summed per byte lane (at most
  // 4 a turn, so 63 turns fit in a byte), until a turn meets "=": the loop below finds where.
  const __m256i zero = _mm256_setzero_si256();
  bool padded = false;
  while (!padded && end - at >= 128) {
    const auto turns = static_cast<std::size_t>(end - at) / 128;
    const unsigned char* const stop = at + 128 * (turns < 63 ? turns : 63);
    // Turns of symbols only first, each checked by the smallest of its symbol classes
    // and counted whole, until one holds another byte ("=" included).
    for (; at < stop; at += 128) {
      __m256i classes = SymbolClasses(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
      for (std::ptrdiff_t part = 1; part < 4; ++part) {
        classes = _mm256_min_epu8(classes,
                                  SymbolClasses(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * part))));
      }
      if (!AllSymbols(classes)) break;
      count += 128;
    }
    const unsigned char* const from = at;
    const __m256i lowSymbols = Broadcast16(kLowNibbleSymbols);
    const __m256i highSymbols = Broadcast16(kHighNibbleSymbols);
    __m256i skipped = zero;
    for (; at < stop; at += 128) {
      __m256i classes = zero;
      __m256i skippedHere = zero;
      for (std::ptrdiff_t part = 0; part < 4; ++part) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * part));
        const __m256i shared = _mm256_and_si256(_mm256_shuffle_epi8(lowSymbols, bytes),
                                                _mm256_shuffle_epi8(highSymbols, HighNibbles(bytes)));
        skippedHere = _mm256_sub_epi8(skippedHere, _mm256_cmpeq_epi8(shared, zero));
        classes = _mm256_or_si256(classes, shared);
      }
      if (_mm256_testz_si256(classes, _mm256_set1_epi8(kPadClass)) == 0) {
        padded = true;
        break;
      }
      skipped = _mm256_add_epi8(skipped, skippedHere);
    }
    const __m256i wide = _mm256_sad_epu8(skipped, zero);
    count += static_cast<std::uint64_t>(at - from) -
             static_cast<std::uint64_t>(_mm256_extract_epi64(wide, 0) + _mm256_extract_epi64(wide, 1) +
                                        _mm256_extract_epi64(wide, 2) + _mm256_extract_epi64(wide, 3));
  }
  for (; end - at >= 64; at += 64) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
    const std::uint64_t symbols = std::uint64_t{SymbolMask(second)} << 32 | SymbolMask(first);
    const std::uint64_t pads = std::uint64_t{PadMask(second)} << 32 | PadMask(first);
    if (pads != 0) return (count + PopCount(symbols & BeforeFirstPad(pads))) * 3 / 4;
    count += PopCount(symbols);
  }
  // The last bytes as the end of 32 or 64 read from as many bytes before the end, the
  // bytes already counted masked off.
  const auto left = static_cast<unsigned>(end - at);
  if (left > 0 && left <= 32 && in.size() >= 32) {
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(end - 32));
    const std::uint32_t fresh = ~std::uint32_t{0} << (32 - left);
    const std::uint32_t pads = PadMask(last) & fresh;
    const std::uint32_t beforePad = BeforeFirstPad(pads);
    return (count + PopCount(SymbolMask(last) & fresh & beforePad)) * 3 / 4;
  }
  if (left > 0 && in.size() >= 64) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(end - 64));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(end - 32));
    const std::uint64_t fresh = ~std::uint64_t{0} << (64 - left);
    const std::uint64_t symbols = (std::uint64_t{SymbolMask(second)} << 32 | SymbolMask(first)) & fresh;
    const std::uint64_t pads = (std::uint64_t{PadMask(second)} << 32 | PadMask(first)) & fresh;
    const std::uint64_t beforePad = BeforeFirstPad(pads);
    return (count + static_cast<std::uint64_t>(_mm_popcnt_u64(symbols & beforePad))) * 3 / 4;
  }
  if (left > 32) {
    // The whole input, 33 to 63 bytes: its first 32 and its last 32, which overlap and
    // give the bytes they share the same bits.
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(end - 32));
    const std::size_t lastAt = left - 32;
    const std::uint64_t symbols = SymbolMask(first) | std::uint64_t{SymbolMask(last)} << lastAt;
    const std::uint64_t pads = PadMask(first) | std::uint64_t{PadMask(last)} << lastAt;
    const std::uint64_t beforePad = BeforeFirstPad(pads);
    return (count + PopCount(symbols & beforePad)) * 3 / 4;
  }
  if (left > 0 && left % 4 == 0) {
    // The whole input, under 32 bytes in whole groups: its own dwords.
    const __m256i bytes = LoadGroupsUpTo32(at, left);
    const std::uint32_t pads = PadMask(bytes);
    const std::uint32_t beforePad = BeforeFirstPad(pads);
    return (count + PopCount(SymbolMask(bytes) & beforePad)) * 3 / 4;
  }
  return (count + scalar::CountBase64Symbols(at, left)) * 3 / 4;
}

bool DecodeBase64(ByteSpan in, OutputSpan out) {
  const unsigned char* const end = in.data() + in.size();
  unsigned char* const outEnd = out.data() + out.size();
  // Short inputs start with plain blocks of symbols, the long loops' set-up saved, and
  // turn to them at the first other byte.
  DecodeCursor cursor{in.data(), out.data(), 0, 0};
  if (in.size() < 256) {
    while (end - cursor.in >= 32 && outEnd - cursor.out >= 28 && AllSymbols(DecodeUnchecked(cursor.in, cursor.out))) {
      cursor.in += 32;
      cursor.out += 24;
    }
    // A block before the end whose 24 bytes leave no room for the 4 a block's write
    // runs on: written exactly.
    if (end - cursor.in > 32 && outEnd - cursor.out >= 24 && outEnd - cursor.out < 28) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cursor.in));
      if (AllSymbols(SymbolClasses(bytes))) {
        StoreDecodedExactly(cursor.out, Values(bytes));
        cursor.in += 32;
        cursor.out += 24;
      }
    }
  }
  // The block loop only when it has room for a block; a last whole block goes as the end.
  if (end - cursor.in >= 32 && outEnd - cursor.out >= 32) cursor = DecodeBlocks(cursor.in, end, cursor.out, outEnd);
  const auto left = static_cast<std::size_t>(end - cursor.in);
  if (cursor.held == 0 && left > 0 && left <= 32 && left % 4 == 0) {
    // The end as one block: the 32 bytes before it, or a shorter input's own dwords.
    const bool fromBefore = in.size() >= 32;
    __m256i bytes;
    std::uint32_t ours;
    if (fromBefore) {
      bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(end - 32));
      ours = ~std::uint32_t{0} << (32 - left);
    } else {
      bytes = LoadGroupsUpTo32(cursor.in, left);
      ours = (std::uint32_t{1} << left) - 1;
    }
    const DecodeEnd last = DecodeEndBlock(bytes, ours);
    if (last.length >= 0) {
      if (outEnd - cursor.out != last.length) return false;
      CopyShort(cursor.out, last.bytes + (fromBefore ? (32 - left) / 4 * 3 : 0), static_cast<unsigned>(last.length));
      return true;
    }
  }
  return scalar::DecodeBase64Tail(cursor.in, end, cursor.out, outEnd, cursor.bits, cursor.held);
}

}  // namespace codecs::avx2
