// The byte spans every codec reads and writes, and the answer of a decoder's length
// guess that has none.
#pragma once

#include <cstdint>
#include <span>

namespace codecs {

using ByteSpan = std::span<const unsigned char>;
using OutputSpan = std::span<unsigned char>;

// A decoder's guess at its result's length from the input's shape, when the shape
// gives none.
inline constexpr std::uint64_t kNoGuess = ~std::uint64_t{0};

}  // namespace codecs
