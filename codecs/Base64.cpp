// Base64's rules, written once: the scalar reference that the kernels are checked
// against and hand their tails to, and the entries that run the chosen kernel.
// The scalar code works on whole words: the encoder looks up two symbols at a time
// for each 12 bits, the decoder turns four symbols into three bytes with four table
// lookups and one test, and goes one byte at a time only around bytes it skips.

#include "codecs/Base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/Base64Shape.h"
#include "codecs/InstructionSet.h"

namespace codecs {
namespace {

static_assert(std::endian::native == std::endian::little, "the word tables are laid out for little-endian stores");

constexpr std::uint8_t kNotSymbol = 0xFF;

// Symbol value by byte; kNotSymbol for every byte outside the alphabet, "=" included.
constexpr std::array<std::uint8_t, 256> kBase64DecodeTable = [] {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kNotSymbol;
  for (std::uint8_t value = 0; value < 64; ++value) {
    table[kBase64Alphabet[value]] = value;
  }
  return table;
}();

// 1 for the bytes of the alphabet, 0 for the others: summed, they count symbols.
constexpr std::array<std::uint8_t, 256> kIsSymbol = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t byte = 0; byte < 256; ++byte) table[byte] = kBase64DecodeTable[byte] != kNotSymbol ? 1 : 0;
  return table;
}();

// The two symbols of every 12 bits, the first in the low byte, as a store lays them out.
constexpr std::array<std::uint16_t, 4096> kSymbolPairs = [] {
  std::array<std::uint16_t, 4096> table{};
  for (std::uint32_t bits = 0; bits < 4096; ++bits) {
    const auto first = kBase64Alphabet[bits >> 6];
    const auto second = kBase64Alphabet[bits & 0x3F];
    table[bits] = static_cast<std::uint16_t>(second << 8 | first);
  }
  return table;
}();

// A symbol's bits in the three bytes of its group, laid out as a little-endian word
// stores them, one table per place in the group; a byte outside the alphabet sets
// kBadGroup instead, so one OR of four lookups both decodes and checks a group.
constexpr std::uint32_t kBadGroup = 0x01000000;
using GroupTable = std::array<std::uint32_t, 256>;
constexpr GroupTable GroupTableFor(int place) {
  GroupTable table{};
  for (std::size_t byte = 0; byte < 256; ++byte) {
    const std::uint32_t v = kBase64DecodeTable[byte];
    if (v == kNotSymbol) {
      table[byte] = kBadGroup;
    } else if (place == 0) {
      table[byte] = v << 2;
    } else if (place == 1) {
      table[byte] = v >> 4 | (v & 0x0F) << 12;
    } else if (place == 2) {
      table[byte] = (v >> 2) << 8 | (v & 0x03) << 22;
    } else {
      table[byte] = v << 16;
    }
  }
  return table;
}
constexpr GroupTable kGroup0 = GroupTableFor(0);
constexpr GroupTable kGroup1 = GroupTableFor(1);
constexpr GroupTable kGroup2 = GroupTableFor(2);
constexpr GroupTable kGroup3 = GroupTableFor(3);

void PutLineBreak(unsigned char* out) {
  out[0] = '\r';
  out[1] = '\n';
}

// Four symbols for the last one or two bytes, padded with "=".
void EncodeFinalGroup(const unsigned char* in, std::size_t remaining, unsigned char* out) {
  const std::uint32_t b0 = in[0];
  const std::uint32_t b1 = remaining > 1 ? in[1] : 0;
  const std::uint16_t pair = kSymbolPairs[b0 << 4 | b1 >> 4];
  std::memcpy(out, &pair, 2);
  out[2] = remaining > 1 ? kBase64Alphabet[(b1 & 0x0F) << 2] : '=';
  out[3] = '=';
}

void EncodeFullGroups(const unsigned char* in, std::size_t groups, unsigned char* out) {
  // Two groups from one 8-byte read, which stays inside the 9 bytes of three groups.
  for (; groups >= 3; groups -= 2, in += 6, out += 8) {
    std::uint64_t word;
    std::memcpy(&word, in, 8);
    const std::uint64_t bits = __builtin_bswap64(word) >> 16;  // the first six bytes, big-endian
    const std::uint64_t symbols =
        std::uint64_t{kSymbolPairs[bits >> 36 & 0xFFF]} | std::uint64_t{kSymbolPairs[bits >> 24 & 0xFFF]} << 16 |
        std::uint64_t{kSymbolPairs[bits >> 12 & 0xFFF]} << 32 | std::uint64_t{kSymbolPairs[bits & 0xFFF]} << 48;
    std::memcpy(out, &symbols, 8);
  }
  for (; groups > 0; --groups, in += 3, out += 4) {
    const std::uint32_t bits = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    const std::uint32_t symbols = std::uint32_t{kSymbolPairs[bits >> 12]} | std::uint32_t{kSymbolPairs[bits & 0xFFF]}
                                                                                << 16;
    std::memcpy(out, &symbols, 4);
  }
}

// The first LF among `n` bytes, or `n`, by the C library's search.
std::size_t FindLineFeedByLibrary(const unsigned char* bytes, std::size_t n) {
  const void* const found = std::memchr(bytes, '\n', n);
  return found != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes) : n;
}

}  // namespace

std::uint64_t Base64EncodedLength(std::uint64_t inputLength, std::int32_t lineWrap) {
  return EncodedLengthForWrap(inputLength, EffectiveWrap(lineWrap));
}

namespace scalar {

void EncodeBase64Tail(const unsigned char* in, std::size_t length, std::uint64_t wrap, std::uint64_t lineLeft,
                      unsigned char* out) {
  std::size_t groupsLeft = length / 3;
  if (wrap == 0) {
    EncodeFullGroups(in, groupsLeft, out);
    in += groupsLeft * 3;
    out += groupsLeft * 4;
  }
  while (wrap != 0 && groupsLeft > 0) {
    const std::size_t lineGroups = static_cast<std::size_t>(lineLeft / 4);
    const std::size_t groups = groupsLeft < lineGroups ? groupsLeft : lineGroups;
    EncodeFullGroups(in, groups, out);
    in += groups * 3;
    out += groups * 4;
    groupsLeft -= groups;
    lineLeft -= groups * 4;
    if (lineLeft == 0) {
      PutLineBreak(out);
      out += 2;
      lineLeft = wrap;
    }
  }
  const std::size_t remaining = length % 3;
  if (remaining == 0) return;
  // The partial group ends the last line, which may just have become full.
  EncodeFinalGroup(in, remaining, out);
  if (wrap != 0 && lineLeft == 4) PutLineBreak(out + 4);
}

// The scalar entries stay out of line (here and below), so that the dispatching
// entries at the end of the file go straight on to a kernel with no frame of their own.
[[gnu::noinline]] bool EncodeBase64(ByteSpan in, std::int32_t lineWrap, OutputSpan out) {
  // The encoding's length follows from the input's alone, so a result of that length
  // bounds every write.
  if (out.size() != Base64EncodedLength(in.size(), lineWrap)) return false;
  const std::uint64_t wrap = EffectiveWrap(lineWrap);
  EncodeBase64Tail(in.data(), in.size(), wrap, wrap, out.data());
  return true;
}

std::uint64_t CountBase64Symbols(const unsigned char* in, std::size_t length) {
  if (length == 0) return 0;  // an empty span may have no address for memchr
  const void* pad = std::memchr(in, '=', length);
  const unsigned char* const end = pad != nullptr ? static_cast<const unsigned char*>(pad) : in + length;
  std::uint64_t count = 0;
  for (; end - in >= 8; in += 8) {
    count += kIsSymbol[in[0]] + kIsSymbol[in[1]] + kIsSymbol[in[2]] + kIsSymbol[in[3]] + kIsSymbol[in[4]] +
             kIsSymbol[in[5]] + kIsSymbol[in[6]] + kIsSymbol[in[7]];
  }
  for (; in < end; ++in) count += kIsSymbol[*in];
  return count;
}

[[gnu::noinline]] std::uint64_t Base64DecodedLength(ByteSpan in) {
  return CountBase64Symbols(in.data(), in.size()) * 3 / 4;
}

bool DecodeBase64Tail(const unsigned char* in, const unsigned char* inEnd, unsigned char* out,
                      const unsigned char* outEnd, std::uint32_t bits, unsigned held) {
  for (;;) {
    // Whole groups of four symbols, four bytes at a time, while nothing is held.
    while (held == 0 && inEnd - in >= 4) {
      std::uint32_t word;
      std::memcpy(&word, in, 4);
      const std::uint32_t group =
          kGroup0[word & 0xFF] | kGroup1[word >> 8 & 0xFF] | kGroup2[word >> 16 & 0xFF] | kGroup3[word >> 24];
      if ((group & kBadGroup) != 0) break;
      const std::ptrdiff_t room = outEnd - out;
      if (room < 3) return false;
      if (room >= 4) {
        std::memcpy(out, &group, 4);  // the fourth byte is the next group's to overwrite
      } else {
        std::memcpy(out, &group, 3);
      }
      in += 4;
      out += 3;
    }
    // Around a skipped byte: one byte at a time until a group is whole, "=" or the end.
    bool padded = false;
    while (in < inEnd) {
      const unsigned char byte = *in++;
      const std::uint8_t value = kBase64DecodeTable[byte];
      if (value == kNotSymbol) {
        if (byte == '=') {
          padded = true;
          break;
        }
        continue;
      }
      bits = bits << 6 | value;
      if (++held == 4) break;
    }
    if (held == 4) {
      if (outEnd - out < 3) return false;
      out[0] = static_cast<unsigned char>(bits >> 16);
      out[1] = static_cast<unsigned char>(bits >> 8);
      out[2] = static_cast<unsigned char>(bits);
      out += 3;
      bits = 0;
      held = 0;
      if (!padded) continue;
    }
    break;
  }
  // Two or three left-over symbols hold one or two whole bytes; one holds none.
  const std::size_t tail = held < 2 ? 0 : held - 1;
  if (static_cast<std::size_t>(outEnd - out) != tail) return false;
  bits <<= 6 * (4 - held);
  if (tail > 0) out[0] = static_cast<unsigned char>(bits >> 16);
  if (tail > 1) out[1] = static_cast<unsigned char>(bits >> 8);
  return true;
}

[[gnu::noinline]] bool DecodeBase64(ByteSpan in, OutputSpan out) {
  return DecodeBase64Tail(in.data(), in.data() + in.size(), out.data(), out.data() + out.size(), 0, 0);
}

Base64DecodeCursor GatherBase64Group(const unsigned char* in, const unsigned char* end, unsigned char* out) {
  std::uint32_t bits = 0;
  unsigned held = 0;
  for (; in < end && *in != '='; ++in) {
    const std::uint8_t value = kBase64DecodeTable[*in];
    if (value == kNotSymbol) continue;
    bits = bits << 6 | value;
    if (++held == 4) {
      out[0] = static_cast<unsigned char>(bits >> 16);
      out[1] = static_cast<unsigned char>(bits >> 8);
      out[2] = static_cast<unsigned char>(bits);
      return {in + 1, out + 3, 0, 0};
    }
  }
  return {in, out, bits, held};
}

[[gnu::noinline]] std::uint64_t GuessBase64DecodedLength(ByteSpan in) {
  return GuessDecodedLength(in, FindLineFeedByLibrary);
}

}  // namespace scalar

// AArch64 always has NEON, so its choice is made when compiling; x86-64 asks once.
#if defined(TEXTCODECS_FORCE_SCALAR)
bool EncodeBase64(ByteSpan in, std::int32_t lineWrap, OutputSpan out) {
  return scalar::EncodeBase64(in, lineWrap, out);
}
std::uint64_t Base64DecodedLength(ByteSpan in) { return scalar::Base64DecodedLength(in); }
bool DecodeBase64(ByteSpan in, OutputSpan out) { return scalar::DecodeBase64(in, out); }
std::uint64_t GuessBase64DecodedLength(ByteSpan in) { return scalar::GuessBase64DecodedLength(in); }
#elif defined(__aarch64__)
bool EncodeBase64(ByteSpan in, std::int32_t lineWrap, OutputSpan out) { return neon::EncodeBase64(in, lineWrap, out); }
std::uint64_t Base64DecodedLength(ByteSpan in) { return neon::Base64DecodedLength(in); }
bool DecodeBase64(ByteSpan in, OutputSpan out) { return neon::DecodeBase64(in, out); }
std::uint64_t GuessBase64DecodedLength(ByteSpan in) { return neon::GuessBase64DecodedLength(in); }
#elif defined(__x86_64__)
bool EncodeBase64(ByteSpan in, std::int32_t lineWrap, OutputSpan out) {
  return ChosenInstructionSet() == InstructionSet::kAvx2 ? avx2::EncodeBase64(in, lineWrap, out)
                                                         : scalar::EncodeBase64(in, lineWrap, out);
}
std::uint64_t Base64DecodedLength(ByteSpan in) {
  return ChosenInstructionSet() == InstructionSet::kAvx2 ? avx2::Base64DecodedLength(in)
                                                         : scalar::Base64DecodedLength(in);
}
bool DecodeBase64(ByteSpan in, OutputSpan out) {
  return ChosenInstructionSet() == InstructionSet::kAvx2 ? avx2::DecodeBase64(in, out) : scalar::DecodeBase64(in, out);
}
std::uint64_t GuessBase64DecodedLength(ByteSpan in) {
  return ChosenInstructionSet() == InstructionSet::kAvx2 ? avx2::GuessBase64DecodedLength(in)
                                                         : scalar::GuessBase64DecodedLength(in);
}
#else
bool EncodeBase64(ByteSpan in, std::int32_t lineWrap, OutputSpan out) {
  return scalar::EncodeBase64(in, lineWrap, out);
}
std::uint64_t Base64DecodedLength(ByteSpan in) { return scalar::Base64DecodedLength(in); }
bool DecodeBase64(ByteSpan in, OutputSpan out) { return scalar::DecodeBase64(in, out); }
std::uint64_t GuessBase64DecodedLength(ByteSpan in) { return scalar::GuessBase64DecodedLength(in); }
#endif

}  // namespace codecs
