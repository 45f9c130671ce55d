// The byte spans every codec reads and writes.
#pragma once

#include <span>

namespace codecs {

using ByteSpan = std::span<const unsigned char>;
using OutputSpan = std::span<unsigned char>;

}  // namespace codecs
