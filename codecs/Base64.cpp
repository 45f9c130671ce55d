// Base64's rules, written once: the scalar reference that the kernels are checked
// against and hand their tails to, and the entries that run the chosen kernel.

#include "codecs/Base64.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/InstructionSet.h"

namespace codecs {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotSymbol = 0xFF;

// Symbol value by byte; kNotSymbol for every byte outside the alphabet, "=" included.
constexpr std::array<std::uint8_t, 256> kBase64DecodeTable = [] {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kNotSymbol;
  for (std::uint8_t value = 0; value < 64; ++value) {
    table[static_cast<unsigned char>(kBase64Alphabet[value])] = value;
  }
  return table;
}();

constexpr unsigned char Symbol(std::uint32_t value) {
  return static_cast<unsigned char>(kBase64Alphabet[value & 0x3F]);
}

// Widths are cut to a multiple of 4 so a line never splits a group; 0 to 3 and
// negative widths mean no line breaks.
constexpr std::uint64_t EffectiveWrap(std::int32_t lineWrap) {
  return lineWrap < 4 ? 0 : static_cast<std::uint64_t>(lineWrap) & ~std::uint64_t{3};
}

// Four symbols for the last one or two bytes, padded with "=".
void EncodeFinalGroup(const unsigned char* in, std::size_t remaining, unsigned char* out) {
  const std::uint32_t b0 = in[0];
  const std::uint32_t b1 = remaining > 1 ? in[1] : 0;
  out[0] = Symbol(b0 >> 2);
  out[1] = Symbol((b0 & 3) << 4 | b1 >> 4);
  out[2] = remaining > 1 ? Symbol((b1 & 0x0F) << 2) : '=';
  out[3] = '=';
}

void EncodeFullGroups(const unsigned char* in, std::size_t groups, unsigned char* out) {
  for (; groups > 0; --groups, in += 3, out += 4) {
    const std::uint32_t bits = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    out[0] = Symbol(bits >> 18);
    out[1] = Symbol(bits >> 12);
    out[2] = Symbol(bits >> 6);
    out[3] = Symbol(bits);
  }
}

// Symbols before the first "=".
std::uint64_t CountSymbols(ByteSpan in) {
  const void* pad = std::memchr(in.data(), '=', in.size());
  const auto* end = pad != nullptr ? static_cast<const unsigned char*>(pad) : in.data() + in.size();
  std::uint64_t count = 0;
  for (const unsigned char* p = in.data(); p < end; ++p) count += kBase64DecodeTable[*p] != kNotSymbol;
  return count;
}

}  // namespace

std::uint64_t Base64EncodedLength(std::uint64_t inputLength, std::int32_t lineWrap) {
  const std::uint64_t wrap = EffectiveWrap(lineWrap);
  const std::uint64_t symbols = inputLength / 3 * 4 + (inputLength % 3 == 0 ? 0 : 4);
  return wrap == 0 ? symbols : symbols + symbols / wrap * 2;
}

namespace scalar {

bool EncodeBase64(ByteSpan in, std::int32_t lineWrap, OutputSpan out) {
  // The encoding's length follows from the input's alone, so a result of that length
  // bounds every write below.
  if (out.size() != Base64EncodedLength(in.size(), lineWrap)) return false;
  const std::uint64_t wrap = EffectiveWrap(lineWrap);
  const std::size_t fullGroups = in.size() / 3;
  const std::size_t groupsPerLine = wrap == 0 ? fullGroups + 1 : static_cast<std::size_t>(wrap / 4);
  const unsigned char* from = in.data();
  unsigned char* to = out.data();
  std::size_t groupsLeft = fullGroups;
  while (groupsLeft > 0) {
    const std::size_t lineGroups = groupsLeft < groupsPerLine ? groupsLeft : groupsPerLine;
    EncodeFullGroups(from, lineGroups, to);
    from += lineGroups * 3;
    to += lineGroups * 4;
    groupsLeft -= lineGroups;
    if (lineGroups == groupsPerLine) {
      to[0] = '\r';
      to[1] = '\n';
      to += 2;
    }
  }
  const std::size_t remaining = in.size() % 3;
  if (remaining != 0) {
    // The partial group ends the last line, which may just have become full.
    EncodeFinalGroup(from, remaining, to);
    to += 4;
    const std::size_t lastLineGroups = fullGroups % groupsPerLine + 1;
    if (wrap != 0 && lastLineGroups == groupsPerLine) {
      to[0] = '\r';
      to[1] = '\n';
    }
  }
  return true;
}

std::uint64_t Base64DecodedLength(ByteSpan in) { return CountSymbols(in) * 3 / 4; }

bool DecodeBase64(ByteSpan in, OutputSpan out) {
  const unsigned char* from = in.data();
  const unsigned char* const end = from + in.size();
  unsigned char* to = out.data();
  unsigned char* const outEnd = to + out.size();
  std::uint32_t bits = 0;
  unsigned held = 0;  // symbols in `bits`, 0 to 3
  for (; from < end; ++from) {
    const std::uint8_t value = kBase64DecodeTable[*from];
    if (value == kNotSymbol) {
      if (*from == '=') break;
      continue;
    }
    bits = bits << 6 | value;
    if (++held == 4) {
      if (outEnd - to < 3) return false;
      to[0] = static_cast<unsigned char>(bits >> 16);
      to[1] = static_cast<unsigned char>(bits >> 8);
      to[2] = static_cast<unsigned char>(bits);
      to += 3;
      bits = 0;
      held = 0;
    }
  }
  // Two or three left-over symbols hold one or two whole bytes; one holds none.
  const std::size_t tail = held < 2 ? 0 : held - 1;
  if (static_cast<std::size_t>(outEnd - to) != tail) return false;
  bits <<= 6 * (4 - held);
  if (tail > 0) to[0] = static_cast<unsigned char>(bits >> 16);
  if (tail > 1) to[1] = static_cast<unsigned char>(bits >> 8);
  return true;
}

}  // namespace scalar

bool EncodeBase64(ByteSpan in, std::int32_t lineWrap, OutputSpan out) {
  return scalar::EncodeBase64(in, lineWrap, out);
}

std::uint64_t Base64DecodedLength(ByteSpan in) { return scalar::Base64DecodedLength(in); }

bool DecodeBase64(ByteSpan in, OutputSpan out) { return scalar::DecodeBase64(in, out); }

}  // namespace codecs
