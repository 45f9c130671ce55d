// The shape of a Base64 encoding, for the scalar code and every kernel alike: the
// alphabet, the line width a lineWrap gives and the exact length of an encoding.
// Internal linkage: each file compiles its own copy, so the kernels' length checks
// inline and no copy built for AVX2 can stand in for the baseline's.
#pragma once

#include <cstdint>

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

}  // namespace codecs
