// The shape of a Base64 encoding, for the scalar code and every kernel alike: the
// alphabet, the line width a lineWrap gives, the exact length of an encoding and the
// decoded length guessed from an input's shape.
// Internal linkage: each file compiles its own copy, so the kernels' length checks
// inline and no copy built for AVX2 can stand in for the baseline's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/Spans.h"

namespace codecs {

constexpr unsigned char kBase64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Widths are cut to a multiple of 4 so a line never splits a group; 0 to 3 and
// negative widths mean no line breaks.
static constexpr std::uint64_t EffectiveWrap(std::int32_t lineWrap) {
  return lineWrap < 4 ? 0 : static_cast<std::uint64_t>(lineWrap) & ~std::uint64_t{3};
}

// Groups of four symbols, "=" padded, and CR LF after every `wrap` symbols (an
// effective wrap; 0 for one line).
static constexpr std::uint64_t EncodedLengthForWrap(std::uint64_t inputLength, std::uint64_t wrap) {
  const std::uint64_t symbols = inputLength / 3 * 4 + (inputLength % 3 == 0 ? 0 : 4);
  return wrap == 0 ? symbols : symbols + symbols / wrap * 2;
}

// The widest first line a guess looks for: an input with none as short is taken for one line.
inline constexpr std::size_t kWidestGuessedLine = 1024;

// GuessBase64DecodedLength's rules, with `findLineFeed(bytes, n)` the offset of the
// first LF among `n` bytes, or `n` when there is none: each implementation searches
// its own way, as the search is most of a short input's guess.
template <class FindLineFeed>
static std::uint64_t GuessDecodedLength(ByteSpan in, FindLineFeed findLineFeed) {
  if (in.size() < 4) return kNoGuess;
  const unsigned char* const bytes = in.data();
  // A break after the last line, then the padding that ends it.
  std::size_t end = in.size();
  if (bytes[end - 1] == '\n') end -= bytes[end - 2] == '\r' ? 2 : 1;
  std::size_t pads = 0;
  while (pads < 2 && pads + 1 < end && bytes[end - 1 - pads] == '=') ++pads;

  const std::size_t searched = end < kWidestGuessedLine + 2 ? end : kWidestGuessedLine + 2;
  const std::size_t newlineAt = findLineFeed(bytes, searched);
  if (newlineAt == searched) return (end - pads) * 3 / 4;
  // Lines as wide as the first, each ended by the same break, and a last line of 1 to
  // `width` bytes.
  const std::size_t breakLength = newlineAt > 0 && bytes[newlineAt - 1] == '\r' ? 2 : 1;
  const std::size_t width = newlineAt + 1 - breakLength;
  const std::size_t stride = width + breakLength;
  const std::size_t lines = (end - 1) / stride;  // before the last
  const std::size_t last = end - lines * stride;
  if (width == 0 || last > width || last <= pads) return kNoGuess;
  return (lines * width + last - pads) * 3 / 4;
}

// The first LF among fewer than 16 bytes, or their count, as the kernels search them:
// two words that overlap, each byte's match found by a carry that only a match below
// it can disturb, so the lowest bit set is the first match (the words little-endian,
// as on every target); fewer than 8 bytes one by one.
[[maybe_unused]] static std::size_t FindLineFeedUnder16(const unsigned char* bytes, std::size_t n) {
  if (n < 8) {
    for (std::size_t at = 0; at < n; ++at) {
      if (bytes[at] == '\n') return at;
    }
    return n;
  }
  const auto matches = [bytes](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    const std::uint64_t x = word ^ 0x0A0A0A0A0A0A0A0A;
    return (x - 0x0101010101010101) & ~x & 0x8080808080808080;
  };
  if (const std::uint64_t first = matches(0); first != 0) return static_cast<std::size_t>(__builtin_ctzll(first)) / 8;
  if (n == 8) return n;
  // The bytes after the first word, as the top of the last; those below have no LF.
  const std::uint64_t rest = matches(n - 8) >> (8 * (16 - n));
  return rest != 0 ? 8 + static_cast<std::size_t>(__builtin_ctzll(rest)) / 8 : n;
}

}  // namespace codecs
