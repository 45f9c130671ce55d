// Base64 in the standard alphabet, "=" padding, optional CR LF line breaks; the
// decoder skips every byte that is not a symbol and stops at the first "=".

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/TextCodecs.h"
#include "plugin/CallFrame.h"

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotSymbol = 0xFF;

// Symbol value by byte; kNotSymbol for every byte outside the alphabet, "=" included.
constexpr std::array<std::uint8_t, 256> InitBase64DecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kNotSymbol;
  for (std::uint8_t value = 0; value < 64; ++value) {
    table[static_cast<unsigned char>(kBase64Alphabet[value])] = value;
  }
  return table;
}

// Built by the compiler: complete before any decoder can read it.
constexpr std::array<std::uint8_t, 256> kBase64DecodeTable = InitBase64DecodeTable();

constexpr unsigned char Symbol(unsigned value) { return static_cast<unsigned char>(kBase64Alphabet[value & 0x3F]); }

// -- Encoder -----------------------------------------------------------------

// Widths are cut to a multiple of 4 so a line never splits a group; 0 to 3 and
// negative widths mean no line breaks.
std::int64_t EffectiveWrap(std::int32_t lineWrap) { return lineWrap & ~std::int32_t{3}; }

std::int64_t EncodedBase64Length(std::int64_t length, std::int64_t wrap) {
  // The encoding is longer than its input, so a longer input has no result; checked
  // first, so that the arithmetic below stays far from 64-bit overflow.
  if (length > kMaxResultLength) return -1;
  std::int64_t outLength = (length + 2) / 3 * 4;
  if (wrap > 0) outLength += outLength / wrap * 2;
  return outLength;
}

// Four symbols for the next `remaining` (1, 2, or 3 or more) bytes, padded with "=".
unsigned char* EncodeBase64Group(const unsigned char* in, unsigned char* out, std::size_t remaining) {
  const unsigned b0 = in[0];
  const unsigned b1 = remaining > 1 ? in[1] : 0;
  const unsigned b2 = remaining > 2 ? in[2] : 0;
  out[0] = Symbol(b0 >> 2);
  out[1] = Symbol((b0 & 3) << 4 | b1 >> 4);
  out[2] = remaining > 1 ? Symbol((b1 & 0x0F) << 2 | b2 >> 6) : '=';
  out[3] = remaining > 2 ? Symbol(b2) : '=';
  return out + 4;
}

unsigned char* EncodeFullGroups(const unsigned char* in, std::size_t groups, unsigned char* out) {
  for (; groups > 0; --groups, in += 3) {
    const std::uint32_t bits = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    out[0] = Symbol(bits >> 18);
    out[1] = Symbol(bits >> 12);
    out[2] = Symbol(bits >> 6);
    out[3] = Symbol(bits);
    out += 4;
  }
  return out;
}

// Encodes `groups` groups from `in`, the last of which may be partial when it holds
// the final bytes of the input.
unsigned char* EncodeGroups(const unsigned char* in, const unsigned char* end, std::size_t groups, unsigned char* out) {
  const std::size_t full = static_cast<std::size_t>(end - in) / 3;
  if (groups <= full) return EncodeFullGroups(in, groups, out);
  out = EncodeFullGroups(in, full, out);
  return EncodeBase64Group(in + full * 3, out, static_cast<std::size_t>(end - in) - full * 3);
}

unsigned char* FillBase64(InputBytes input, unsigned char* out, std::int64_t wrap) {
  const unsigned char* in = input.begin;
  const unsigned char* end = in + input.length;
  std::size_t groupsLeft = (input.length + 2) / 3;
  const std::size_t groupsPerLine = wrap > 0 ? static_cast<std::size_t>(wrap / 4) : groupsLeft;
  while (groupsLeft > 0) {
    const std::size_t lineGroups = groupsLeft < groupsPerLine ? groupsLeft : groupsPerLine;
    out = EncodeGroups(in, end, lineGroups, out);
    in += lineGroups * 3;
    groupsLeft -= lineGroups;
    if (wrap > 0 && lineGroups == groupsPerLine) {
      *out++ = '\r';
      *out++ = '\n';
    }
  }
  *out = 0;  // the host's extra byte after the result
  return out;
}

// -- Decoder -----------------------------------------------------------------

// Symbols before the first "=".
std::int64_t CountBase64Symbols(InputBytes input) {
  const void* pad = std::memchr(input.begin, '=', input.length);
  const unsigned char* end = pad != nullptr ? static_cast<const unsigned char*>(pad) : input.begin + input.length;
  std::int64_t count = 0;
  for (const unsigned char* p = input.begin; p < end; ++p) count += kBase64DecodeTable[*p] != kNotSymbol;
  return count;
}

// The decode table once more for each position of a quad, the value already shifted
// into place, so four adjacent symbols take four loads and three ORs. Non-symbols
// set a bit that no quad of symbols has.
constexpr std::uint32_t kNotSymbolBit = 0x80000000;
using ShiftedTable = std::array<std::uint32_t, 256>;
constexpr std::array<ShiftedTable, 4> kShiftedDecodeTables = [] {
  std::array<ShiftedTable, 4> tables{};
  for (unsigned position = 0; position < 4; ++position) {
    for (unsigned b = 0; b < 256; ++b) {
      const std::uint8_t value = kBase64DecodeTable[b];
      tables[position][b] = value == kNotSymbol ? kNotSymbolBit : std::uint32_t{value} << (18 - 6 * position);
    }
  }
  return tables;
}();

// The next symbol's value at or after `in`, skipping everything that is not a symbol.
// The caller knows one remains before the first "=".
std::uint32_t NextSymbol(const unsigned char*& in) {
  std::uint8_t value;
  while ((value = kBase64DecodeTable[*in++]) == kNotSymbol) {
  }
  return value;
}

// The 24 bits of the next four symbols. Four adjacent symbols, the common case, are
// read in one step; otherwise the bytes between them are skipped one by one.
std::uint32_t NextQuad(const unsigned char*& in, const unsigned char* end) {
  if (end - in >= 4) {
    const std::uint32_t bits = kShiftedDecodeTables[0][in[0]] | kShiftedDecodeTables[1][in[1]] |
                               kShiftedDecodeTables[2][in[2]] | kShiftedDecodeTables[3][in[3]];
    if ((bits & kNotSymbolBit) == 0) {
      in += 4;
      return bits;
    }
  }
  std::uint32_t bits = NextSymbol(in) << 18;
  bits |= NextSymbol(in) << 12;
  bits |= NextSymbol(in) << 6;
  return bits | NextSymbol(in);
}

unsigned char* FillDecodedBase64(InputBytes input, unsigned char* out, std::size_t outLength) {
  const unsigned char* in = input.begin;
  const unsigned char* end = in + input.length;
  // Every output byte needs 8 of the symbols' bits: 4 symbols per 3 bytes, and a
  // tail of 2 or 3 symbols gives 1 or 2 bytes.
  std::size_t symbolsLeft = outLength / 3 * 4 + (outLength % 3 == 0 ? 0 : outLength % 3 + 1);
  while (symbolsLeft >= 4) {
    const std::uint32_t bits = NextQuad(in, end);
    out[0] = static_cast<unsigned char>(bits >> 16);
    out[1] = static_cast<unsigned char>(bits >> 8);
    out[2] = static_cast<unsigned char>(bits);
    out += 3;
    symbolsLeft -= 4;
  }
  if (symbolsLeft >= 2) {
    std::uint32_t bits = NextSymbol(in) << 18;
    bits |= NextSymbol(in) << 12;
    if (symbolsLeft == 3) bits |= NextSymbol(in) << 6;
    *out++ = static_cast<unsigned char>(bits >> 16);
    if (symbolsLeft == 3) *out++ = static_cast<unsigned char>(bits >> 8);
  }
  if (outLength != 0) *out = 0;  // the host's extra byte after the result
  return out;
}

}  // namespace

HostString EncodeBase64(HostString data, std::int32_t lineWrap) {
  const std::int64_t wrap = EffectiveWrap(lineWrap);
  HostString result = RunCallFrame<InputAccess::kAfterBuilding>(
      data, [wrap](InputBytes input) { return EncodedBase64Length(static_cast<std::int64_t>(input.length), wrap); },
      [wrap](InputBytes input, unsigned char* out, std::size_t) { return FillBase64(input, out, wrap); });
  return TagResult(result, kEncodingUTF8);
}

HostString DecodeBase64(HostString data, TextEncoding encoding) {
  HostString result = RunCallFrame<InputAccess::kBeforeMeasuring>(
      data, [](InputBytes input) { return CountBase64Symbols(input) * 3 / 4; }, FillDecodedBase64);
  return ApplyEncoding(result, encoding);
}
