// Base64 with NEON, part of every AArch64 machine. vld3q_u8 splits 48 bytes into the
// first, second and third bytes of 16 groups, shifts cut them into four 6-bit fields
// and vqtbl4q_u8 looks the symbols up in the 64-byte alphabet; vst4q_u8 interleaves
// them back. Decoding runs the other way, with two 64-entry lookups per 16 symbols
// that give every byte outside the alphabet the value 0xFF.
//
// Line breaks: a block that ends a line is stored whole, then its part after the
// line's end is moved two bytes on and CR LF written in the gap. The decoder expects
// the next CR LF one line length after the last one and takes the block that holds
// it as the bytes before it joined to the bytes after it; any other mix of symbols
// and skipped bytes has its symbols packed together with lookups from a table.

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/Base64.h"
#include "codecs/Base64Shape.h"
#include "codecs/neon/OverlappingCopies.h"

namespace codecs::neon {
namespace {

constexpr std::uint8_t kNotSymbol = 0xFF;

void PutLineBreak(unsigned char* out) {
  out[0] = '\r';
  out[1] = '\n';
}

// -- Encoding -----------------------------------------------------------------------

// 48 bytes at `in` to 64 symbols at `out`.
[[gnu::always_inline]] inline void EncodeBlock(const unsigned char* in, unsigned char* out,
                                               const uint8x16x4_t& alphabet) {
  const uint8x16x3_t bytes = vld3q_u8(in);
  const uint8x16_t low6 = vdupq_n_u8(0x3F);
  uint8x16x4_t symbols;
  symbols.val[0] = vqtbl4q_u8(alphabet, vshrq_n_u8(bytes.val[0], 2));
  symbols.val[1] = vqtbl4q_u8(alphabet, vandq_u8(vsliq_n_u8(vshrq_n_u8(bytes.val[1], 4), bytes.val[0], 4), low6));
  symbols.val[2] = vqtbl4q_u8(alphabet, vandq_u8(vsliq_n_u8(vshrq_n_u8(bytes.val[2], 6), bytes.val[1], 2), low6));
  symbols.val[3] = vqtbl4q_u8(alphabet, vandq_u8(bytes.val[2], low6));
  vst4q_u8(out, symbols);
}

// The written-out loops' step: one block's 48 bytes from `address` (an operand of
// ld3) to 64 symbols in v24-v27, v16-v19 holding the alphabet and v20 0x3F.
#define TEXTCODECS_ENCODE_BLOCK(address)       \
  "ld3 {v0.16b-v2.16b}, " address              \
  "\n\t"                                       \
  "ushr v4.16b, v0.16b, #2\n\t"                \
  "ushr v5.16b, v1.16b, #4\n\t"                \
  "ushr v6.16b, v2.16b, #6\n\t"                \
  "and v7.16b, v2.16b, v20.16b\n\t"            \
  "sli v5.16b, v0.16b, #4\n\t"                 \
  "sli v6.16b, v1.16b, #2\n\t"                 \
  "and v5.16b, v5.16b, v20.16b\n\t"            \
  "and v6.16b, v6.16b, v20.16b\n\t"            \
  "tbl v24.16b, {v16.16b-v19.16b}, v4.16b\n\t" \
  "tbl v25.16b, {v16.16b-v19.16b}, v5.16b\n\t" \
  "tbl v26.16b, {v16.16b-v19.16b}, v6.16b\n\t" \
  "tbl v27.16b, {v16.16b-v19.16b}, v7.16b\n\t"

struct EncodeCursor {
  const unsigned char* in;
  unsigned char* out;
  std::uint64_t lineLeft;
};

// The last one or two bytes as four symbols, "=" padded.
void EncodeFinalGroup(const unsigned char* in, std::size_t remaining, unsigned char* out) {
  const unsigned b0 = in[0];
  const unsigned b1 = remaining > 1 ? in[1] : 0;
  out[0] = kBase64Alphabet[b0 >> 2];
  out[1] = kBase64Alphabet[(b0 & 0x03) << 4 | b1 >> 4];
  out[2] = remaining > 1 ? kBase64Alphabet[(b1 & 0x0F) << 2] : '=';
  out[3] = '=';
}

// Fewer bytes than a block on one line: one block from a zeroed copy of them, its
// padding put in, its symbols copied out.
[[gnu::noinline]] void EncodeShortLine(const unsigned char* in, std::size_t length, unsigned char* out,
                                       std::size_t outLength) {
  alignas(16) unsigned char bytes[48];
  alignas(16) unsigned char symbols[64];
  vst1q_u8_x3(bytes, (uint8x16x3_t{{vdupq_n_u8(0), vdupq_n_u8(0), vdupq_n_u8(0)}}));
  CopyUpTo64(bytes, in, length);
  EncodeBlock(bytes, symbols, vld1q_u8_x4(kBase64Alphabet));
  // The zeros after a partial group gave its last one or two symbols.
  if (length % 3 != 0) symbols[outLength - 1] = '=';
  if (length % 3 == 1) symbols[outLength - 2] = '=';
  CopyUpTo64(out, symbols, outLength);
}

// Every loop below leaves a block's 48 bytes, or more, to read, so nothing is read
// past the input; and the encoding of what is left then reaches past every write.
// The unbroken encoding's loop, eight blocks a turn. Written out because GCC gives
// every block of an unrolled loop its own address register, where post-indexed
// vld3/vst4 keep a block at 14 instructions: one load, eight to cut the fields, four
// lookups, one store.
EncodeCursor EncodeUnbroken(const unsigned char* const begin, const unsigned char* end, unsigned char* out) {
  const unsigned char* in = begin;
  if (end - in >= 384) {
    const unsigned char* const last = end - 384;
    __asm__ volatile(
        "ld1 {v16.16b-v19.16b}, [%[alphabet]]\n\t"
        "movi v20.16b, #0x3f\n\t"
        "1:\n\t"
        ".rept 8\n\t"
        TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
        "st4 {v24.16b-v27.16b}, [%[out]], #64\n\t"
        ".endr\n\t"
        "cmp %[in], %[last]\n\t"
        "b.ls 1b\n\t"
        : [in] "+r"(in), [out] "+r"(out)
        : [last] "r"(last), [alphabet] "r"(kBase64Alphabet)
        : "v0", "v1", "v2", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v24", "v25", "v26", "v27", "cc",
          "memory");
  }
  const uint8x16x4_t alphabet = vld1q_u8_x4(kBase64Alphabet);
  for (; end - in >= 48; in += 48, out += 64) EncodeBlock(in, out, alphabet);
  // The last whole groups as the end of a block read again from 48 bytes before them:
  // the groups before them give the same symbols again.
  const auto wholeGroups = static_cast<std::size_t>(end - in) / 3 * 3;
  if (wholeGroups != 0 && in - begin >= 48) {
    const std::size_t again = 48 - wholeGroups;
    EncodeBlock(in - again, out - again / 3 * 4, alphabet);
    in += wholeGroups;
    out += wholeGroups / 3 * 4;
  }
  return {in, out, 0};
}

// Near the end, and for short inputs: blocks whose line goes on past them or ends
// with them, which write nothing past their own symbols and line break.
EncodeCursor EncodeLastBlocks(const unsigned char* in, const unsigned char* end, unsigned char* out, std::uint64_t wrap,
                              std::uint64_t lineLeft) {
  const uint8x16x4_t alphabet = vld1q_u8_x4(kBase64Alphabet);
  for (; end - in >= 48 && lineLeft >= 64; in += 48) {
    EncodeBlock(in, out, alphabet);
    out += 64;
    lineLeft -= 64;
    if (lineLeft == 0) {
      PutLineBreak(out);
      out += 2;
      lineLeft = wrap;
    }
  }
  return {in, out, lineLeft};
}

// Lines of 64 symbols or more: at most one break in a block. A block is written only
// while another block's input follows it, so the 66 bytes moved past a break stay
// inside the result. Written out like the unbroken loop, for its post-indexed loads.
EncodeCursor EncodeLongLines(const unsigned char* in, const unsigned char* end, unsigned char* out,
                             std::uint64_t wrap) {
  std::uint64_t lineLeft = wrap;
  if (end - in < 96) return EncodeLastBlocks(in, end, out, wrap, lineLeft);
  const unsigned char* const last = end - 96;
  const std::uint64_t lineStep = wrap - 64;
  unsigned char* at;
  unsigned lineBreak;
  __asm__ volatile(
      "ld1 {v16.16b-v19.16b}, [%[alphabet]]\n\t"
      "movi v20.16b, #0x3f\n\t"
      "mov %w[lineBreak], #0x0A0D\n\t"
      "1:\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]]\n\t"
      "cmp %[lineLeft], #64\n\t"
      "b.ls 2f\n\t"
      "add %[out], %[out], #64\n\t"
      "sub %[lineLeft], %[lineLeft], #64\n\t"
      "cmp %[in], %[last]\n\t"
      "b.ls 1b\n\t"
      "b 3f\n\t"
      "2:\n\t"  // the line ends lineLeft symbols in: move the rest on, CR LF in the gap
      "add %[at], %[out], %[lineLeft]\n\t"
      "ld1 {v24.16b-v27.16b}, [%[at]]\n\t"
      "strh %w[lineBreak], [%[at]], #2\n\t"
      "st1 {v24.16b-v27.16b}, [%[at]]\n\t"
      "add %[out], %[out], #66\n\t"
      "add %[lineLeft], %[lineLeft], %[lineStep]\n\t"
      "cmp %[in], %[last]\n\t"
      "b.ls 1b\n\t"
      "3:\n\t"
      : [in] "+r"(in), [out] "+r"(out), [lineLeft] "+r"(lineLeft), [at] "=&r"(at), [lineBreak] "=&r"(lineBreak)
      : [last] "r"(last), [lineStep] "r"(lineStep), [alphabet] "r"(kBase64Alphabet)
      : "v0", "v1", "v2", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v24", "v25", "v26", "v27", "cc",
        "memory");
  return EncodeLastBlocks(in, end, out, wrap, lineLeft);
}

// Lines of 76 symbols, 16 a turn: their 912 bytes are 19 blocks. Symbol 76k of a
// turn lies 2k bytes on from its place in the blocks, so a block is stored where its
// first symbol belongs, and the part of it after a line's end (all 15 ends inside a
// block fall at a multiple of 4 symbols, no two in one block) is moved two bytes on,
// CR LF written in the gap. The output pointer steps by registers that hold those
// distances. Every read and write of a turn stays inside its 912 bytes and their 1248
// bytes of lines; a move's copy of bytes not yet written lands where the next block
// overwrites it.
EncodeCursor EncodeLinesOf76(const unsigned char* in, const unsigned char* end, unsigned char* out) {
  if (end - in < 912) return {in, out, 76};
  const unsigned char* const last = end - 912;
  unsigned lineBreak;
  __asm__ volatile(
      "ld1 {v16.16b-v19.16b}, [%[alphabet]]\n\t"
      "movi v20.16b, #0x3f\n\t"
      "mov %w[lineBreak], #0x0A0D\n\t"
      "1:\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], #64\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], %[by12]\n\t"  // line 1 ends 12 symbols in
      "ld1 {v24.16b-v27.16b}, [%[out]]\n\t"
      "strh %w[lineBreak], [%[out]], #2\n\t"
      "st1 {v24.16b-v27.16b}, [%[out]], %[by52]\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], %[by24]\n\t"  // line 2 ends 24 symbols in
      "ld1 {v24.16b-v27.16b}, [%[out]]\n\t"
      "strh %w[lineBreak], [%[out]], #2\n\t"
      "st1 {v24.16b-v27.16b}, [%[out]], %[by40]\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], %[by36]\n\t"  // line 3 ends 36 symbols in
      "ld1 {v24.16b-v27.16b}, [%[out]]\n\t"
      "strh %w[lineBreak], [%[out]], #2\n\t"
      "st1 {v24.16b-v27.16b}, [%[out]], %[by28]\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], %[by48]\n\t"  // line 4 ends 48 symbols in
      "ld1 {v24.16b-v27.16b}, [%[out]]\n\t"
      "strh %w[lineBreak], [%[out]], #2\n\t"
      "st1 {v24.16b-v27.16b}, [%[out]], %[by16]\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], %[by60]\n\t"  // line 5 ends 60 symbols in
      "ld1 {v24.16b-v27.16b}, [%[out]]\n\t"
      "strh %w[lineBreak], [%[out]], #2\n\t"
      "st1 {v24.16b-v27.16b}, [%[out]], %[by4]\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], #64\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], %[by8]\n\t"  // line 6 ends 8 symbols in
      "ld1 {v24.16b-v27.16b}, [%[out]]\n\t"
      "strh %w[lineBreak], [%[out]], #2\n\t"
      "st1 {v24.16b-v27.16b}, [%[out]], %[by56]\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], %[by20]\n\t"  // line 7 ends 20 symbols in
      "ld1 {v24.16b-v27.16b}, [%[out]]\n\t"
      "strh %w[lineBreak], [%[out]], #2\n\t"
      "st1 {v24.16b-v27.16b}, [%[out]], %[by44]\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], %[by32]\n\t"  // line 8 ends 32 symbols in
      "ld1 {v24.16b-v27.16b}, [%[out]]\n\t"
      "strh %w[lineBreak], [%[out]], #2\n\t"
      "st1 {v24.16b-v27.16b}, [%[out]], %[by32]\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], %[by44]\n\t"  // line 9 ends 44 symbols in
      "ld1 {v24.16b-v27.16b}, [%[out]]\n\t"
      "strh %w[lineBreak], [%[out]], #2\n\t"
      "st1 {v24.16b-v27.16b}, [%[out]], %[by20]\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], %[by56]\n\t"  // line 10 ends 56 symbols in
      "ld1 {v24.16b-v27.16b}, [%[out]]\n\t"
      "strh %w[lineBreak], [%[out]], #2\n\t"
      "st1 {v24.16b-v27.16b}, [%[out]], %[by8]\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], #64\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], %[by4]\n\t"  // line 11 ends 4 symbols in
      "ld1 {v24.16b-v27.16b}, [%[out]]\n\t"
      "strh %w[lineBreak], [%[out]], #2\n\t"
      "st1 {v24.16b-v27.16b}, [%[out]], %[by60]\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], %[by16]\n\t"  // line 12 ends 16 symbols in
      "ld1 {v24.16b-v27.16b}, [%[out]]\n\t"
      "strh %w[lineBreak], [%[out]], #2\n\t"
      "st1 {v24.16b-v27.16b}, [%[out]], %[by48]\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], %[by28]\n\t"  // line 13 ends 28 symbols in
      "ld1 {v24.16b-v27.16b}, [%[out]]\n\t"
      "strh %w[lineBreak], [%[out]], #2\n\t"
      "st1 {v24.16b-v27.16b}, [%[out]], %[by36]\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], %[by40]\n\t"  // line 14 ends 40 symbols in
      "ld1 {v24.16b-v27.16b}, [%[out]]\n\t"
      "strh %w[lineBreak], [%[out]], #2\n\t"
      "st1 {v24.16b-v27.16b}, [%[out]], %[by24]\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], %[by52]\n\t"  // line 15 ends 52 symbols in
      "ld1 {v24.16b-v27.16b}, [%[out]]\n\t"
      "strh %w[lineBreak], [%[out]], #2\n\t"
      "st1 {v24.16b-v27.16b}, [%[out]], %[by12]\n\t"
      TEXTCODECS_ENCODE_BLOCK("[%[in]], #48")
      "st4 {v24.16b-v27.16b}, [%[out]], #64\n\t"
      "strh %w[lineBreak], [%[out]], #2\n\t"  // line 16 ends with the block
      "cmp %[in], %[last]\n\t"
      "b.ls 1b\n\t"
      : [in] "+r"(in), [out] "+r"(out), [lineBreak] "=&r"(lineBreak)
      : [last] "r"(last), [alphabet] "r"(kBase64Alphabet), [by4] "r"(std::uint64_t{4}), [by8] "r"(std::uint64_t{8}), [by12] "r"(std::uint64_t{12}), [by16] "r"(std::uint64_t{16}), [by20] "r"(std::uint64_t{20}), [by24] "r"(std::uint64_t{24}), [by28] "r"(std::uint64_t{28}), [by32] "r"(std::uint64_t{32}), [by36] "r"(std::uint64_t{36}), [by40] "r"(std::uint64_t{40}), [by44] "r"(std::uint64_t{44}), [by48] "r"(std::uint64_t{48}), [by52] "r"(std::uint64_t{52}), [by56] "r"(std::uint64_t{56}), [by60] "r"(std::uint64_t{60})
      : "v0", "v1", "v2", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v24", "v25", "v26", "v27", "cc",
        "memory");
  return {in, out, 76};
}

#undef TEXTCODECS_ENCODE_BLOCK

// Shorter lines: a block per line, written whole; the next line overwrites the rest.
EncodeCursor EncodeShortLines(const unsigned char* in, const unsigned char* end, unsigned char* out,
                              std::uint64_t wrap) {
  const uint8x16x4_t alphabet = vld1q_u8_x4(kBase64Alphabet);
  const auto lineBytes = static_cast<std::ptrdiff_t>(wrap / 4 * 3);
  for (; end - in >= 48; in += lineBytes, out += wrap + 2) {
    EncodeBlock(in, out, alphabet);
    PutLineBreak(out + wrap);
  }
  return {in, out, wrap};
}

// -- Decoding -----------------------------------------------------------------------

struct ByteTable {
  std::uint8_t entry[256];
};

// Symbol value by byte, kNotSymbol outside the alphabet ("=" included).
constexpr ByteTable kDecode = [] {
  ByteTable table{};
  for (auto& entry : table.entry) entry = kNotSymbol;
  for (std::uint8_t v = 0; v < 64; ++v) table.entry[kBase64Alphabet[v]] = v;
  return table;
}();

// For counting: 1 for a symbol, 0x10 for "=", 0 for the rest. The sum of eight bytes
// stays below 0x10 unless one of them is "=", and below 0x100 whatever they are.
constexpr std::uint8_t kPadMark = 0x10;
constexpr ByteTable kCount = [] {
  ByteTable table{};
  for (unsigned byte = 0; byte < 256; ++byte) table.entry[byte] = kDecode.entry[byte] != kNotSymbol ? 1 : 0;
  table.entry['='] = kPadMark;
  return table;
}();

// The first 128 entries of a table, for two 64-entry lookups.
struct Lookup {
  uint8x16x4_t low;
  uint8x16x4_t high;
};
[[gnu::always_inline]] inline Lookup LoadLookup(const ByteTable& table) {
  return {vld1q_u8_x4(table.entry), vld1q_u8_x4(table.entry + 64)};
}

// Bytes 0-127 by the table; bytes 128-255 keep their own value, above 63 like that of
// every other byte outside the alphabet.
[[gnu::always_inline]] inline uint8x16_t Values(const Lookup& table, uint8x16_t bytes) {
  return vqtbx4q_u8(vqtbx4q_u8(bytes, table.low, bytes), table.high, vsubq_u8(bytes, vdupq_n_u8(64)));
}

[[gnu::always_inline]] inline bool AllSymbols(const uint8x16x4_t& values) {
  const uint8x16_t any = vorrq_u8(vorrq_u8(values.val[0], values.val[1]), vorrq_u8(values.val[2], values.val[3]));
  return vmaxvq_u8(any) < 64;
}

// 64 values, stream j holding the j-th symbols of 16 groups, to 48 bytes at `out`.
[[gnu::always_inline]] inline void StoreDecoded(const uint8x16x4_t& values, unsigned char* out) {
  uint8x16x3_t bytes;
  bytes.val[0] = vsliq_n_u8(vshrq_n_u8(values.val[1], 4), values.val[0], 2);
  bytes.val[1] = vsliq_n_u8(vshrq_n_u8(values.val[2], 2), values.val[1], 4);
  bytes.val[2] = vsliq_n_u8(values.val[3], values.val[2], 6);
  vst3q_u8(out, bytes);
}

// Bit p set when byte p of the 64 read by vld4q_u8 is no symbol.
[[gnu::always_inline]] inline std::uint64_t SkippedOfStreams(const uint8x16x4_t& values) {
  const uint8x16_t first = vsriq_n_u8(values.val[1], values.val[0], 1);
  const uint8x16_t second = vsriq_n_u8(values.val[3], values.val[2], 1);
  const uint8x16_t flags = vshrq_n_u8(vsriq_n_u8(second, first, 2), 4);  // bits 0-3: streams 0-3
  // Lane 2i's flags and lane 2i+1's shifted over them make byte i of the mask.
  const uint16x8_t pairs = vreinterpretq_u16_u8(flags);
  return vget_lane_u64(vreinterpret_u64_u8(vmovn_u16(vsraq_n_u16(pairs, pairs, 4))), 0);
}

// Bit p set when byte p of the 64 read by vld1q_u8_x4 is a symbol.
[[gnu::always_inline]] inline std::uint64_t SymbolsInOrder(const uint8x16x4_t& values) {
  const uint8x16_t bit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t masked[4];
  for (int r = 0; r < 4; ++r) masked[r] = vandq_u8(vcltq_u8(values.val[r], vdupq_n_u8(64)), bit);
  const uint8x16_t sums = vpaddq_u8(vpaddq_u8(masked[0], masked[1]), vpaddq_u8(masked[2], masked[3]));
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sums, sums)), 0);
}

struct BlockRun {
  const unsigned char* in;
  unsigned char* out;
};

// The decoding steps of one block held as four registers of 16 symbols, v0-v3 as
// ld4 leaves them, for the written-out loops below. The lookup turns each symbol into
// its value in place (the tables in v16-v23, 64 in each byte of v28) and compares the
// largest value with 63: above it, a byte outside the alphabet. The packing leaves
// the block's 48 bytes in v1-v3, ready for st3.
#define TEXTCODECS_DECODE_LOOKUP              \
  "sub v4.16b, v0.16b, v28.16b\n\t"           \
  "sub v5.16b, v1.16b, v28.16b\n\t"           \
  "sub v6.16b, v2.16b, v28.16b\n\t"           \
  "sub v7.16b, v3.16b, v28.16b\n\t"           \
  "tbx v0.16b, {v16.16b-v19.16b}, v0.16b\n\t" \
  "tbx v1.16b, {v16.16b-v19.16b}, v1.16b\n\t" \
  "tbx v2.16b, {v16.16b-v19.16b}, v2.16b\n\t" \
  "tbx v3.16b, {v16.16b-v19.16b}, v3.16b\n\t" \
  "tbx v0.16b, {v20.16b-v23.16b}, v4.16b\n\t" \
  "tbx v1.16b, {v20.16b-v23.16b}, v5.16b\n\t" \
  "tbx v2.16b, {v20.16b-v23.16b}, v6.16b\n\t" \
  "tbx v3.16b, {v20.16b-v23.16b}, v7.16b\n\t" \
  "orr v4.16b, v0.16b, v1.16b\n\t"            \
  "orr v5.16b, v2.16b, v3.16b\n\t"            \
  "orr v4.16b, v4.16b, v5.16b\n\t"            \
  "umaxv b4, v4.16b\n\t"                      \
  "umov %w[largest], v4.b[0]\n\t"             \
  "cmp %w[largest], #63\n\t"
#define TEXTCODECS_DECODE_PACK  \
  "sli v3.16b, v2.16b, #6\n\t"  \
  "ushr v2.16b, v2.16b, #2\n\t" \
  "sli v2.16b, v1.16b, #4\n\t"  \
  "ushr v1.16b, v1.16b, #4\n\t" \
  "sli v1.16b, v0.16b, #2\n\t"

// Up to `blocks` blocks of 64 symbols at `in` to 48 bytes each at `out`, up to the
// first block holding any other byte, which is left unread and unwritten. Written out
// because GCC copies the lookups' register tuples around every block: as it stands a
// block is 28 instructions, the lookups done in place (a byte the first table does not
// cover keeps its own value, which the second table then replaces or leaves above 63).
[[gnu::always_inline]] inline BlockRun DecodeSymbolBlocks(const unsigned char* in, std::size_t blocks,
                                                          unsigned char* out) {
  if (blocks == 0) return {in, out};
  const unsigned char* const stop = in + 64 * blocks;
  const std::uint8_t* table = kDecode.entry;
  unsigned largest;
  __asm__ volatile(
      "ld1 {v16.16b-v19.16b}, [%[table]], #64\n\t"
      "ld1 {v20.16b-v23.16b}, [%[table]]\n\t"
      "movi v28.16b, #64\n\t"
      "1:\n\t"
      "ld4 {v0.16b-v3.16b}, [%[in]], #64\n\t" TEXTCODECS_DECODE_LOOKUP "b.hi 2f\n\t"
      // Three bytes of four values, each into the register of a value no longer needed.
      TEXTCODECS_DECODE_PACK
      "st3 {v1.16b-v3.16b}, [%[out]], #48\n\t"
      "cmp %[in], %[stop]\n\t"
      "b.lo 1b\n\t"
      "b 3f\n\t"
      "2:\n\t"
      "sub %[in], %[in], #64\n\t"
      "3:\n\t"
      : [in] "+r"(in), [out] "+r"(out), [table] "+r"(table), [largest] "=&r"(largest)
      : [stop] "r"(stop)
      : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v28",
        "cc", "memory");
  return {in, out};
}

// The 64 bytes around a run of `run` skipped bytes at k, joined in `buffer` (128
// bytes): the 64 after the run, then the 64 that end at k over their start. Reads from
// 64 - k bytes before `in`, which the caller has seen to exist.
[[gnu::always_inline]] inline bool DecodeAcross(const unsigned char* in, unsigned k, unsigned run, std::uint8_t* buffer,
                                                unsigned char* out) {
  std::uint8_t* const joined = buffer + 64;
  vst1q_u8_x4(joined, vld1q_u8_x4(in + run));
  vst1q_u8_x4(joined + k - 64, vld1q_u8_x4(in + k - 64));
  return DecodeSymbolBlocks(joined, 1, out).in != joined;
}

// The indices of the set bits of every byte, in order, for packing 8 bytes together.
struct PackTable {
  std::uint8_t indices[256][8];
  std::uint8_t count[256];
};
constexpr PackTable kPack = [] {
  PackTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned placed = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((mask >> bit & 1) != 0) table.indices[mask][placed++] = static_cast<std::uint8_t>(bit);
    }
    table.count[mask] = static_cast<std::uint8_t>(placed);
  }
  return table;
}();

using DecodeCursor = scalar::Base64DecodeCursor;

// One block of 64 symbols from [%[from]] (advanced by 64) to [%[out]] (advanced by
// 48), for the written-out loops below; branches to label `fail` with nothing written
// when a byte is outside the alphabet. The tables sit in v16-v23, 64 in each byte of v28.
#define TEXTCODECS_DECODE_BLOCK(from, fail)                                                                      \
  "ld4 {v0.16b-v3.16b}, [" from "], #64\n\t" TEXTCODECS_DECODE_LOOKUP "b.hi " fail "\n\t" TEXTCODECS_DECODE_PACK \
  "st3 {v1.16b-v3.16b}, [%[out]], #48\n\t"

// Lines of `lineLength` symbols (64 or more), each ended by CR LF, the next CR
// `toBreak` bytes after `in`, which has 64 bytes of input before it: blocks of symbols
// up to the CR, then the block joined across the CR LF in `joined` (128 bytes), line
// after line, until the input, the result or the pattern ends.
BlockRun DecodeLines(const unsigned char* in, const unsigned char* end, std::size_t toBreak, std::size_t lineLength,
                     unsigned char* out, const unsigned char* outEnd, std::uint8_t* joined) {
  if (end - in < 130 || outEnd - out < 48) return {in, out};
  const unsigned char* const lastBlock = end - 64;  // the last place a block of symbols may start
  const unsigned char* const lastJoin = end - 66;   // and a joined one
  const unsigned char* const lastOut = outEnd - 48;
  const std::size_t lineStep = lineLength - 64;
  const std::uint8_t* table = kDecode.entry;
  const unsigned char* from;
  std::uint8_t* to;
  unsigned largest;
  __asm__ volatile(
      "ld1 {v16.16b-v19.16b}, [%[table]], #64\n\t"
      "ld1 {v20.16b-v23.16b}, [%[table]]\n\t"
      "movi v28.16b, #64\n\t"
      "1:\n\t"  // a line, or what is left of it
      "cmp %[out], %[lastOut]\n\t"
      "b.hi 9f\n\t"
      "cmp %[toBreak], #64\n\t"
      "b.lo 2f\n\t"
      "cmp %[in], %[lastBlock]\n\t"
      "b.hi 9f\n\t" TEXTCODECS_DECODE_BLOCK("%[in]", "8f")
      "sub %[toBreak], %[toBreak], #64\n\t"
      "b 1b\n\t"
      "2:\n\t"  // the CR LF is in the next 64 bytes: join the bytes around it
      "cmp %[in], %[lastJoin]\n\t"
      "b.hi 9f\n\t"
      "ldrh %w[largest], [%[in], %[toBreak]]\n\t"
      "mov %w[from], #0x0A0D\n\t"
      "cmp %w[largest], %w[from]\n\t"
      "b.ne 9f\n\t"
      "add %[from], %[in], #2\n\t"
      "ld1 {v0.16b-v3.16b}, [%[from]]\n\t"
      "add %[to], %[joined], #64\n\t"
      "st1 {v0.16b-v3.16b}, [%[to]]\n\t"
      "add %[from], %[in], %[toBreak]\n\t"
      "sub %[from], %[from], #64\n\t"
      "ld1 {v0.16b-v3.16b}, [%[from]]\n\t"
      "add %[to], %[joined], %[toBreak]\n\t"
      "st1 {v0.16b-v3.16b}, [%[to]]\n\t"
      "add %[from], %[joined], #64\n\t" TEXTCODECS_DECODE_BLOCK("%[from]", "9f")
      "add %[in], %[in], #66\n\t"
      "add %[toBreak], %[toBreak], %[lineStep]\n\t"
      "b 1b\n\t"
      "8:\n\t"
      "sub %[in], %[in], #64\n\t"
      "9:\n\t"
      : [in] "+r"(in), [out] "+r"(out), [toBreak] "+r"(toBreak), [table] "+r"(table), [from] "=&r"(from),
        [to] "=&r"(to), [largest] "=&r"(largest)
      : [lastBlock] "r"(lastBlock), [lastJoin] "r"(lastJoin), [lastOut] "r"(lastOut), [lineStep] "r"(lineStep),
        [joined] "r"(joined)
      : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23",
        "v28", "cc", "memory");
  return {in, out};
}
#undef TEXTCODECS_DECODE_BLOCK

struct MixedStep {
  DecodeCursor cursor;
  bool last;  // the scalar code takes on from the cursor
};

// One step past a block that is not all symbols: the block joined across a run of
// one or two skipped bytes (and, after a CR LF, the lines that follow if they are as
// long), or its symbols packed together. Apart from the block loop, so that a short
// call does not pay for this one's registers and buffers.
[[gnu::noinline]] MixedStep DecodeMixed(const unsigned char* begin, const unsigned char* in, const unsigned char* end,
                                        unsigned char* out, const unsigned char* outEnd, std::size_t& lineStart) {
  const Lookup table = LoadLookup(kDecode);
  alignas(16) std::uint8_t packed[64 + 8] = {};
  alignas(16) std::uint8_t joined[128];
  const auto at = static_cast<std::size_t>(in - begin);
  const uint8x16x4_t symbols = vld4q_u8(in);
  uint8x16x4_t values;
  for (int j = 0; j < 4; ++j) values.val[j] = Values(table, symbols.val[j]);
  if (AllSymbols(values)) {
    StoreDecoded(values, out);
    in += 64;
    out += 48;
    return {{in, out, 0, 0}, false};
  }
  // One run of one or two skipped bytes at k: join the bytes before and after it.
  const std::uint64_t skipped = SkippedOfStreams(values);
  const auto k = static_cast<unsigned>(__builtin_ctzll(skipped));
  const unsigned run = k < 63 && (skipped >> (k + 1) & 1) != 0 ? 2 : 1;
  if ((skipped >> k >> run) == 0 && end - in >= 64 + run && at + k >= 64 && in[k] != '=' && in[k + run - 1] != '=' &&
      DecodeAcross(in, k, run, joined, out)) {
    const bool lineBreak = run == 2 && in[k] == '\r' && in[k + 1] == '\n';
    const std::size_t lineLength = at + k - lineStart;
    in += 64 + run;
    out += 48;
    if (lineBreak) {
      lineStart = at + k + 2;
      // A second line as long as the last: expect them all to be.
      if (lineLength >= 64) {
        const BlockRun lines =
            DecodeLines(in, end, lineStart + lineLength - (at + 64 + run), lineLength, out, outEnd, joined);
        in = lines.in;
        out = lines.out;
        lineStart = static_cast<std::size_t>(in - begin);
      }
    }
    return {{in, out, 0, 0}, false};
  }
  // Any other mix: the block's symbols packed together, as many whole groups as
  // there are decoded, the rest read again.
  const uint8x16x4_t bytes = vld1q_u8_x4(in);
  const uint8x16_t pad = vdupq_n_u8('=');
  const uint8x16_t pads = vorrq_u8(vorrq_u8(vceqq_u8(bytes.val[0], pad), vceqq_u8(bytes.val[1], pad)),
                                   vorrq_u8(vceqq_u8(bytes.val[2], pad), vceqq_u8(bytes.val[3], pad)));
  if (vmaxvq_u8(pads) != 0) return {{in, out, 0, 0}, true};
  uint8x16x4_t inOrder;
  for (int r = 0; r < 4; ++r) inOrder.val[r] = Values(table, bytes.val[r]);
  const std::uint64_t kept = SymbolsInOrder(inOrder);
  unsigned count = 0;
  for (int chunk = 0; chunk < 8; ++chunk) {
    const auto mask = static_cast<unsigned>(kept >> (8 * chunk) & 0xFF);
    const uint8x8_t indices =
        vadd_u8(vld1_u8(kPack.indices[mask]), vdup_n_u8(static_cast<std::uint8_t>(8 * (chunk & 1))));
    vst1_u8(packed + count, vqtbl1_u8(inOrder.val[chunk / 2], indices));
    count += kPack.count[mask];
  }
  if (count < 4) {
    if (count == 0) {
      in += 64;
      return {{in, out, 0, 0}, false};
    }
    const DecodeCursor gathered = scalar::GatherBase64Group(in, end, out);
    if (gathered.held != 0) return {gathered, true};
    in = gathered.in;
    out = gathered.out;
    return {{in, out, 0, 0}, false};
  }
  StoreDecoded(vld4q_u8(packed), out);
  const unsigned taken = count & ~3U;
  out += std::size_t{taken / 4} * 3;
  if (taken == count) {
    in += 64;
    return {{in, out, 0, 0}, false};
  }
  // Read again from the first symbol not taken: the lowest of the last count - taken.
  std::uint64_t rest = kept;
  unsigned first = 0;
  for (unsigned dropped = taken; dropped < count; ++dropped) {
    first = 63 - static_cast<unsigned>(__builtin_clzll(rest));
    rest &= ~(std::uint64_t{1} << first);
  }
  in += first;
  return {{in, out, 0, 0}, false};
}

// Blocks of 64 symbols while 64 bytes (and a run's) can be read and 48 written.
// Stops before a block holding "=" and near the ends; the cursor says what the
// scalar code takes on.
DecodeCursor DecodeBlocks(const unsigned char* const begin, const unsigned char* end, unsigned char* out,
                          const unsigned char* outEnd) {
  const unsigned char* in = begin;
  std::size_t lineStart = 0;  // where the line after the last CR LF begins
  while (end - in >= 64 && outEnd - out >= 48) {
    const std::size_t blocks = static_cast<std::size_t>(end - in) / 64;
    const std::size_t room = static_cast<std::size_t>(outEnd - out) / 48;
    const BlockRun decoded = DecodeSymbolBlocks(in, blocks < room ? blocks : room, out);
    in = decoded.in;
    out = decoded.out;
    if (end - in < 64 || outEnd - out < 48) break;
    const MixedStep step = DecodeMixed(begin, in, end, out, outEnd, lineStart);
    if (step.last) return step.cursor;
    in = step.cursor.in;
    out = step.cursor.out;
  }
  return {in, out, 0, 0};
}

}  // namespace

bool EncodeBase64(ByteSpan in, std::int32_t lineWrap, OutputSpan out) {
  const std::uint64_t wrap = EffectiveWrap(lineWrap);
  if (out.size() != EncodedLengthForWrap(in.size(), wrap)) return false;
  // A result shorter than a line has no break.
  if (in.size() < 48 && (wrap == 0 || out.size() < wrap)) {
    if (!in.empty()) EncodeShortLine(in.data(), in.size(), out.data(), out.size());
    return true;
  }
  const unsigned char* const end = in.data() + in.size();
  EncodeCursor cursor;
  if (wrap == 0) {
    cursor = EncodeUnbroken(in.data(), end, out.data());
  } else if (wrap == 76) {
    const EncodeCursor lines = EncodeLinesOf76(in.data(), end, out.data());
    cursor = EncodeLongLines(lines.in, end, lines.out, wrap);
  } else if (wrap >= 64) {
    cursor = EncodeLongLines(in.data(), end, out.data(), wrap);
  } else {
    cursor = EncodeShortLines(in.data(), end, out.data(), wrap);
  }
  const auto left = static_cast<std::size_t>(end - cursor.in);
  if (left >= 3) {
    scalar::EncodeBase64Tail(cursor.in, left, wrap, cursor.lineLeft, cursor.out);
  } else if (left > 0) {
    EncodeFinalGroup(cursor.in, left, cursor.out);
    if (wrap != 0 && cursor.lineLeft == 4) PutLineBreak(cursor.out + 4);
  }
  return true;
}

namespace {

// -- Short inputs and the last bytes --------------------------------------------------

// An input shorter than a block, as the end of 64 bytes whose first ones are zeros
// (bytes the decoder skips), so that the code for the last bytes of a longer input
// reads it as it reads those.
struct ShortBlock {
  alignas(16) std::uint8_t bytes[64];
};
[[gnu::always_inline]] inline void LoadShort(ShortBlock& block, const unsigned char* in, std::size_t length) {
  const uint8x16x4_t zeros = {{vdupq_n_u8(0), vdupq_n_u8(0), vdupq_n_u8(0), vdupq_n_u8(0)}};
  vst1q_u8_x4(block.bytes, zeros);
  CopyUpTo64(block.bytes + 64 - length, in, length);
}

// 0xFF from byte 64 on: read from `n`, the last n of 64 bytes are 0xFF.
struct LastBytesMask {
  std::uint8_t entry[128];
};
constexpr LastBytesMask kLastBytes = [] {
  LastBytesMask mask{};
  for (unsigned i = 64; i < 128; ++i) mask.entry[i] = 0xFF;
  return mask;
}();

// Bits below n set, for n <= 64.
constexpr std::uint64_t LowBits(std::size_t n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

// What the last `left` (1 to 64) of the 64 bytes at `block` hold for the decoder: their
// values as a four-way load from the first of them reads them (each group's symbols
// across the four registers), and bit p set when their byte p is a symbol before the
// first "=".
struct LastBytes {
  uint8x16x4_t values;
  std::uint64_t symbols;
};
[[gnu::always_inline]] inline LastBytes ReadLastBytes(const std::uint8_t* block, std::size_t left) {
  alignas(16) std::uint8_t moved[128];
  vst1q_u8_x4(moved, vld1q_u8_x4(block));
  const uint8x16x4_t zeros = {{vdupq_n_u8(0), vdupq_n_u8(0), vdupq_n_u8(0), vdupq_n_u8(0)}};
  vst1q_u8_x4(moved + 64, zeros);
  const uint8x16x4_t bytes = vld4q_u8(moved + 64 - left);
  const Lookup table = LoadLookup(kDecode);
  const uint8x16_t pad = vdupq_n_u8('=');
  LastBytes last;
  uint8x16x4_t pads;
  for (int j = 0; j < 4; ++j) {
    last.values.val[j] = Values(table, bytes.val[j]);
    pads.val[j] = vceqq_u8(bytes.val[j], pad);
  }
  const std::uint64_t ours = LowBits(left);
  const std::uint64_t padBits = SkippedOfStreams(pads) & ours;
  const std::uint64_t beforePad = padBits == 0 ? ours : (padBits & (~padBits + 1)) - 1;
  last.symbols = ~SkippedOfStreams(last.values) & beforePad;
  return last;
}

bool HoldsPad(const unsigned char* block) {
  const uint8x16x4_t bytes = vld1q_u8_x4(block);
  const uint8x16_t pad = vdupq_n_u8('=');
  const uint8x16_t pads = vorrq_u8(vorrq_u8(vceqq_u8(bytes.val[0], pad), vceqq_u8(bytes.val[1], pad)),
                                   vorrq_u8(vceqq_u8(bytes.val[2], pad), vceqq_u8(bytes.val[3], pad)));
  return vmaxvq_u8(pads) != 0;
}

std::size_t BytesOfSymbols(std::size_t symbols) { return symbols / 4 * 3 + (symbols % 4 > 1 ? symbols % 4 - 1 : 0); }

// Decodes the last `left` (1 to 64) of the 64 bytes at `block` into `out`, when their
// symbols before any "=" come first, one after the other, and give exactly `room`
// bytes. False, with nothing written, for any other mix, which the scalar code takes.
bool DecodeLastBytes(const std::uint8_t* block, std::size_t left, unsigned char* out, std::size_t room) {
  const LastBytes last = ReadLastBytes(block, left);
  const auto count = static_cast<std::size_t>(__builtin_popcountll(last.symbols));
  if (last.symbols != LowBits(count) || BytesOfSymbols(count) != room) return false;
  // What follows the symbols only reaches bytes past `room`.
  alignas(16) std::uint8_t decoded[48];
  StoreDecoded(last.values, decoded);
  CopyUpTo64(out, decoded, room);
  return true;
}

std::uint64_t CountLastBytes(const std::uint8_t* block, std::size_t left) {
  return static_cast<std::uint64_t>(__builtin_popcountll(ReadLastBytes(block, left).symbols));
}

// The symbols of 64 to 128 bytes: the first 64, and the rest as the end of the 64
// before the end with the padding that ends them dropped, their marks added together;
// the longer inputs' count when another "=" is among them. Apart from their loop, whose
// registers it would take; gives the decoded length.
std::uint64_t CountLong(ByteSpan in);
[[gnu::noinline]] std::uint64_t CountTwoBlocks(ByteSpan in) {
  const unsigned char* const at = in.data();
  const unsigned char* const end = at + in.size();
  // Padding is one or two "="s: any other "=" goes to the longer inputs' count.
  const unsigned char* last = end;
  if (end - at >= 66) {
    const bool one = end[-1] == '=';
    last -= static_cast<int>(one) + static_cast<int>(one && end[-2] == '=');
  }
  const unsigned char* const second = last - 64;
  const std::uint8_t* const keep = kLastBytes.entry + (last - at - 64);
  // Written out for the lookups done in place, as in the block loops.
  const std::uint8_t* table = kCount.entry;
  unsigned largest, sum;
  __asm__(
      "ld1 {v16.16b-v19.16b}, [%[table]], #64\n\t"
      "ld1 {v20.16b-v23.16b}, [%[table]]\n\t"
      "movi v28.16b, #64\n\t"
      "ld1 {v0.16b-v3.16b}, [%[first]]\n\t"
      "ld1 {v4.16b-v7.16b}, [%[second]]\n\t"
      "ld1 {v24.16b-v27.16b}, [%[keep]]\n\t"
      "sub v29.16b, v0.16b, v28.16b\n\t"
      "sub v30.16b, v1.16b, v28.16b\n\t"
      "sub v31.16b, v2.16b, v28.16b\n\t"
      "tbl v0.16b, {v16.16b-v19.16b}, v0.16b\n\t"
      "tbl v1.16b, {v16.16b-v19.16b}, v1.16b\n\t"
      "tbl v2.16b, {v16.16b-v19.16b}, v2.16b\n\t"
      "tbx v0.16b, {v20.16b-v23.16b}, v29.16b\n\t"
      "tbx v1.16b, {v20.16b-v23.16b}, v30.16b\n\t"
      "tbx v2.16b, {v20.16b-v23.16b}, v31.16b\n\t"
      "sub v29.16b, v3.16b, v28.16b\n\t"
      "sub v30.16b, v4.16b, v28.16b\n\t"
      "sub v31.16b, v5.16b, v28.16b\n\t"
      "tbl v3.16b, {v16.16b-v19.16b}, v3.16b\n\t"
      "tbl v4.16b, {v16.16b-v19.16b}, v4.16b\n\t"
      "tbl v5.16b, {v16.16b-v19.16b}, v5.16b\n\t"
      "tbx v3.16b, {v20.16b-v23.16b}, v29.16b\n\t"
      "tbx v4.16b, {v20.16b-v23.16b}, v30.16b\n\t"
      "tbx v5.16b, {v20.16b-v23.16b}, v31.16b\n\t"
      "sub v29.16b, v6.16b, v28.16b\n\t"
      "sub v30.16b, v7.16b, v28.16b\n\t"
      "tbl v6.16b, {v16.16b-v19.16b}, v6.16b\n\t"
      "tbl v7.16b, {v16.16b-v19.16b}, v7.16b\n\t"
      "tbx v6.16b, {v20.16b-v23.16b}, v29.16b\n\t"
      "tbx v7.16b, {v20.16b-v23.16b}, v30.16b\n\t"
      "and v4.16b, v4.16b, v24.16b\n\t"
      "and v5.16b, v5.16b, v25.16b\n\t"
      "and v6.16b, v6.16b, v26.16b\n\t"
      "and v7.16b, v7.16b, v27.16b\n\t"
      "add v0.16b, v0.16b, v1.16b\n\t"
      "add v2.16b, v2.16b, v3.16b\n\t"
      "add v4.16b, v4.16b, v5.16b\n\t"
      "add v6.16b, v6.16b, v7.16b\n\t"
      "add v0.16b, v0.16b, v2.16b\n\t"
      "add v4.16b, v4.16b, v6.16b\n\t"
      "add v0.16b, v0.16b, v4.16b\n\t"
      "umaxv b1, v0.16b\n\t"
      "uaddlv h2, v0.16b\n\t"
      "umov %w[largest], v1.b[0]\n\t"
      "umov %w[sum], v2.h[0]\n\t"
      : [table] "+r"(table), [largest] "=r"(largest), [sum] "=r"(sum)
      : [first] "r"(at), [second] "r"(second), [keep] "r"(keep), "m"(*reinterpret_cast<const std::uint8_t(*)[64]>(at)),
        "m"(*reinterpret_cast<const std::uint8_t(*)[64]>(second))
      : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24",
        "v25", "v26", "v27", "v28", "v29", "v30", "v31");
  // Each lane adds two bytes of each block: below kPadMark unless one is "=".
  if (largest >= kPadMark) return CountLong(in);
  return sum * std::uint64_t{3} / 4;
}

// The symbols before the first "=" in the 128 bytes at `at`, which hold one. Apart from
// the counting loop, whose registers it would take.
[[gnu::noinline]] std::uint64_t CountPairWithPad(const unsigned char* at) {
  if (HoldsPad(at)) return CountLastBytes(at, 64);
  return CountLastBytes(at, 64) + CountLastBytes(at + 64, 64);
}

// Inputs of 64 bytes or more, "=" anywhere.
[[gnu::noinline]] std::uint64_t CountLong(ByteSpan in) {
  const unsigned char* at = in.data();
  const unsigned char* const end = at + in.size();
  const uint8x16x4_t low = vld1q_u8_x4(kCount.entry);
  const uint8x16x4_t high = vld1q_u8_x4(kCount.entry + 64);
  const uint8x16_t minus64 = vdupq_n_u8(64);
  // Bytes 128-255 are out of both lookups' reach and count 0.
  const auto marks = [&](uint8x16_t bytes) {
    return vqtbx4q_u8(vqtbl4q_u8(low, bytes), high, vsubq_u8(bytes, minus64));
  };
  std::uint64_t count = 0;
  while (end - at >= 128) {
    // 16-bit sums gain at most 16 for 128 bytes: 2048 of them fit.
    const auto pairs = static_cast<std::size_t>(end - at) / 128;
    const unsigned char* const stop = at + 128 * (pairs < 2048 ? pairs : 2048);
    uint16x8_t sums = vdupq_n_u16(0);
    for (; at < stop; at += 128) {
      const uint8x16x4_t first = vld1q_u8_x4(at);
      const uint8x16x4_t second = vld1q_u8_x4(at + 64);
      const uint8x16_t firstMarks = vaddq_u8(vaddq_u8(marks(first.val[0]), marks(first.val[1])),
                                             vaddq_u8(marks(first.val[2]), marks(first.val[3])));
      const uint8x16_t secondMarks = vaddq_u8(vaddq_u8(marks(second.val[0]), marks(second.val[1])),
                                              vaddq_u8(marks(second.val[2]), marks(second.val[3])));
      const uint8x16_t both = vaddq_u8(firstMarks, secondMarks);
      if (vmaxvq_u8(both) >= kPadMark) {
        // The "=" is in one of these blocks: nothing after it counts.
        count += vaddlvq_u16(sums);
        return (count + CountPairWithPad(at)) * 3 / 4;
      }
      sums = vpadalq_u8(sums, both);
    }
    count += vaddlvq_u16(sums);
  }
  if (end - at >= 64) {
    const uint8x16x4_t bytes = vld1q_u8_x4(at);
    const uint8x16_t blockMarks = vaddq_u8(vaddq_u8(marks(bytes.val[0]), marks(bytes.val[1])),
                                           vaddq_u8(marks(bytes.val[2]), marks(bytes.val[3])));
    if (vmaxvq_u8(blockMarks) >= kPadMark) return (count + CountLastBytes(at, 64)) * 3 / 4;
    count += vaddlvq_u8(blockMarks);
    at += 64;
  }
  const auto left = static_cast<std::size_t>(end - at);
  if (left == 0) return count * 3 / 4;
  // Most inputs end in symbols and their padding: with the "="s at the end dropped, the
  // last bytes are counted by their marks, as the end of the 64 before them, when no
  // other "=" is among them.
  const unsigned char* last = end;
  while (last > at && last[-1] == '=') --last;
  const auto kept = static_cast<std::size_t>(last - at);
  if (last - in.data() >= 64) {
    const uint8x16x4_t bytes = vld1q_u8_x4(last - 64);
    const uint8x16x4_t keep = vld1q_u8_x4(kLastBytes.entry + kept);
    const uint8x16_t lastMarks =
        vaddq_u8(vaddq_u8(vandq_u8(marks(bytes.val[0]), keep.val[0]), vandq_u8(marks(bytes.val[1]), keep.val[1])),
                 vaddq_u8(vandq_u8(marks(bytes.val[2]), keep.val[2]), vandq_u8(marks(bytes.val[3]), keep.val[3])));
    if (vmaxvq_u8(lastMarks) < kPadMark) return (count + vaddlvq_u8(lastMarks)) * 3 / 4;
  }
  // Elsewhere the bits of the symbols before the first "=".
  return (count + CountLastBytes(end - 64, left)) * 3 / 4;
}

// The first LF among `n` bytes, or `n`: 64 bytes at a time while they last, then 32
// and 16, the bytes left over as the top of the 16 that end the span, each byte's
// compare packed into a nibble of 64 bits. No library call, so the guess stays a leaf
// function.
std::size_t FindLineFeed(const unsigned char* bytes, std::size_t n) {
  if (n < 16) return FindLineFeedUnder16(bytes, n);
  const uint8x16_t lineFeed = vdupq_n_u8('\n');
  const auto nibbles = [](uint8x16_t found) {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(found), 4)), 0);
  };
  const auto firstIn = [&](std::size_t at) {
    return at + static_cast<std::size_t>(__builtin_ctzll(nibbles(vceqq_u8(vld1q_u8(bytes + at), lineFeed)))) / 4;
  };
  const unsigned char* const end = bytes + n;
  const unsigned char* p = bytes;
  // The quarter that holds the first LF of a block that has one.
  const auto firstInBlock = [&](const unsigned char* block) {
    auto at = static_cast<std::size_t>(block - bytes);
    while (nibbles(vceqq_u8(vld1q_u8(bytes + at), lineFeed)) == 0) at += 16;
    return firstIn(at);
  };
  for (; end - p >= 64; p += 64) {
    const uint8x16x4_t block = vld1q_u8_x4(p);
    const uint8x16_t found = vorrq_u8(vorrq_u8(vceqq_u8(block.val[0], lineFeed), vceqq_u8(block.val[1], lineFeed)),
                                      vorrq_u8(vceqq_u8(block.val[2], lineFeed), vceqq_u8(block.val[3], lineFeed)));
    if (nibbles(found) != 0) return firstInBlock(p);
  }
  if (end - p >= 32) {
    const uint8x16x2_t block = vld1q_u8_x2(p);
    if (nibbles(vorrq_u8(vceqq_u8(block.val[0], lineFeed), vceqq_u8(block.val[1], lineFeed))) != 0) {
      return firstInBlock(p);
    }
    p += 32;
  }
  if (end - p >= 16) {
    if (nibbles(vceqq_u8(vld1q_u8(p), lineFeed)) != 0) return firstIn(static_cast<std::size_t>(p - bytes));
    p += 16;
  }
  if (p == end) return n;
  const std::uint64_t found = nibbles(vceqq_u8(vld1q_u8(end - 16), lineFeed)) >> (4 * (16 - (end - p)));
  return found != 0 ? static_cast<std::size_t>(p - bytes) + static_cast<std::size_t>(__builtin_ctzll(found)) / 4 : n;
}

[[gnu::noinline]] std::uint64_t CountShort(ByteSpan in) {
  if (in.empty()) return 0;
  ShortBlock block;
  LoadShort(block, in.data(), in.size());
  return CountLastBytes(block.bytes, in.size()) * 3 / 4;
}

}  // namespace

std::uint64_t GuessBase64DecodedLength(ByteSpan in) { return GuessDecodedLength(in, FindLineFeed); }

// Each length its own function, so a short call pays for no other's registers.
std::uint64_t Base64DecodedLength(ByteSpan in) {
  if (in.size() < 64) return CountShort(in);
  if (in.size() <= 128) return CountTwoBlocks(in);
  return CountLong(in);
}

namespace {

// One short block, or the scalar code when its symbols are mixed with other bytes.
[[gnu::noinline]] bool DecodeShort(ByteSpan in, OutputSpan out) {
  if (in.empty()) return out.empty();
  ShortBlock block;
  LoadShort(block, in.data(), in.size());
  if (DecodeLastBytes(block.bytes, in.size(), out.data(), out.size())) return true;
  return scalar::DecodeBase64(in, out);
}

// Up to two blocks, the first all symbols: decoded in place, and the rest, when `out`'s
// room says how many symbols it must hold and those come first, up to an "=" or the
// end, read in place as the end of 64 bytes that begin a whole number of groups before
// it (when those reach them). Any other rest goes to the code for the last bytes.
// The block loop takes on, before anything is written, when the first block holds other
// bytes or `out` has no room for it.
bool DecodeLong(ByteSpan in, OutputSpan out);
[[gnu::noinline]] bool DecodeTwoBlocks(ByteSpan in, OutputSpan out) {
  if (out.size() < 48) return DecodeLong(in, out);
  const unsigned char* const rest = in.data() + 64;
  const std::size_t left = in.size() - 64;
  const std::size_t room = out.size() - 48;
  // The symbols that give `room` bytes (or one more, which gives none).
  const std::size_t symbols = room / 3 * 4 + (room % 3 == 0 ? 0 : room % 3 + 1);
  const std::size_t before = (64 - left + 3) & ~std::size_t{3};
  const bool inPlace = before + symbols <= 64 && symbols <= left && (symbols == left || rest[symbols] == '=');
  const unsigned char* const second = inPlace ? rest - before : in.data();
  alignas(16) std::uint8_t decoded[48];
  const std::uint8_t* table = kDecode.entry;
  unsigned largest;
  std::uint64_t skipped;
  // Both blocks' lookups done in place, as in the block loop; the second's skipped
  // bytes' bits (bit 7 of each value) gathered one a byte, its bytes into `decoded`.
  __asm__(
      "ld1 {v16.16b-v19.16b}, [%[table]], #64\n\t"
      "ld1 {v20.16b-v23.16b}, [%[table]]\n\t"
      "movi v28.16b, #64\n\t"
      "ld4 {v0.16b-v3.16b}, [%[first]]\n\t"
      "ld4 {v24.16b-v27.16b}, [%[second]]\n\t" TEXTCODECS_DECODE_LOOKUP "b.hi 1f\n\t" TEXTCODECS_DECODE_PACK
      "st3 {v1.16b-v3.16b}, [%[out]]\n\t"
      "sub v4.16b, v24.16b, v28.16b\n\t"
      "sub v5.16b, v25.16b, v28.16b\n\t"
      "sub v6.16b, v26.16b, v28.16b\n\t"
      "sub v7.16b, v27.16b, v28.16b\n\t"
      "tbx v24.16b, {v16.16b-v19.16b}, v24.16b\n\t"
      "tbx v25.16b, {v16.16b-v19.16b}, v25.16b\n\t"
      "tbx v26.16b, {v16.16b-v19.16b}, v26.16b\n\t"
      "tbx v27.16b, {v16.16b-v19.16b}, v27.16b\n\t"
      "tbx v24.16b, {v20.16b-v23.16b}, v4.16b\n\t"
      "tbx v25.16b, {v20.16b-v23.16b}, v5.16b\n\t"
      "tbx v26.16b, {v20.16b-v23.16b}, v6.16b\n\t"
      "tbx v27.16b, {v20.16b-v23.16b}, v7.16b\n\t"
      "mov v4.16b, v25.16b\n\t"
      "sri v4.16b, v24.16b, #1\n\t"
      "mov v5.16b, v27.16b\n\t"
      "sri v5.16b, v26.16b, #1\n\t"
      "sri v5.16b, v4.16b, #2\n\t"
      "ushr v5.16b, v5.16b, #4\n\t"
      "usra v5.8h, v5.8h, #4\n\t"
      "xtn v5.8b, v5.8h\n\t"
      "fmov %[skipped], d5\n\t"
      "sli v27.16b, v26.16b, #6\n\t"
      "ushr v26.16b, v26.16b, #2\n\t"
      "sli v26.16b, v25.16b, #4\n\t"
      "ushr v25.16b, v25.16b, #4\n\t"
      "sli v25.16b, v24.16b, #2\n\t"
      "st3 {v25.16b-v27.16b}, [%[decoded]]\n\t"
      "1:\n\t"
      : [table] "+r"(table), [largest] "=&r"(largest), [skipped] "=&r"(skipped), "=m"(decoded),
        "=m"(*reinterpret_cast<std::uint8_t(*)[48]>(out.data()))
      : [first] "r"(in.data()), [second] "r"(second), [out] "r"(out.data()), [decoded] "r"(decoded),
        "m"(*reinterpret_cast<const std::uint8_t(*)[64]>(in.data())),
        "m"(*reinterpret_cast<const std::uint8_t(*)[64]>(second))
      : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24",
        "v25", "v26", "v27", "v28", "cc");
  if (largest > 63) return DecodeLong(in, out);
  if (left == 0) return room == 0;
  if (inPlace && (skipped >> before & LowBits(symbols)) == 0) {
    CopyUpTo64(out.data() + 48, decoded + before / 4 * 3, room);
    return true;
  }
  return DecodeLastBytes(in.data() + in.size() - 64, left, out.data() + 48, room) ||
         scalar::DecodeBase64Tail(rest, in.data() + in.size(), out.data() + 48, out.data() + out.size(), 0, 0);
}

// Inputs of 64 bytes or more, through the block loop.
[[gnu::noinline]] bool DecodeLong(ByteSpan in, OutputSpan out) {
  const unsigned char* const end = in.data() + in.size();
  unsigned char* const outEnd = out.data() + out.size();
  const DecodeCursor cursor = DecodeBlocks(in.data(), end, out.data(), outEnd);
  // The bytes left, as the end of the 64 before the end, or as the block the cursor
  // stopped at when an "=" ends the input there.
  const auto left = static_cast<std::size_t>(end - cursor.in);
  const auto room = static_cast<std::size_t>(outEnd - cursor.out);
  if (cursor.held == 0 && left > 0) {
    if (left <= 64 && DecodeLastBytes(end - 64, left, cursor.out, room)) return true;
    if (left > 64 && HoldsPad(cursor.in) && DecodeLastBytes(cursor.in, 64, cursor.out, room)) {
      return true;
    }
  }
  return scalar::DecodeBase64Tail(cursor.in, end, cursor.out, outEnd, cursor.bits, cursor.held);
}

}  // namespace

bool DecodeBase64(ByteSpan in, OutputSpan out) {
  if (in.size() < 64) return DecodeShort(in, out);
  if (in.size() <= 128) return DecodeTwoBlocks(in, out);
  return DecodeLong(in, out);
}

}  // namespace codecs::neon

#undef TEXTCODECS_DECODE_PACK
#undef TEXTCODECS_DECODE_LOOKUP
