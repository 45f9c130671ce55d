// Percent-encoding of one URL component, and its decoder. Each pass comes as the
// scalar reference, as the kernel of each instruction set the build has, and as the
// entry that runs the kernel chosen for this machine. Every fill writes nothing past
// `out`'s end, reads nothing past `in`'s, and returns true only when it filled `out`
// exactly: it does when `out` has the length measured for the same input.
#pragma once

#include <cstdint>

#include "codecs/Spans.h"

namespace codecs {

std::uint64_t URLComponentEncodedLength(ByteSpan in);
bool EncodeURLComponent(ByteSpan in, OutputSpan out);
std::uint64_t URLComponentDecodedLength(ByteSpan in);
bool DecodeURLComponent(ByteSpan in, OutputSpan out);

namespace scalar {
std::uint64_t URLComponentEncodedLength(ByteSpan in);
bool EncodeURLComponent(ByteSpan in, OutputSpan out);
std::uint64_t URLComponentDecodedLength(ByteSpan in);
bool DecodeURLComponent(ByteSpan in, OutputSpan out);
}  // namespace scalar

#if defined(__x86_64__)
namespace avx2 {
std::uint64_t URLComponentEncodedLength(ByteSpan in);
bool EncodeURLComponent(ByteSpan in, OutputSpan out);
std::uint64_t URLComponentDecodedLength(ByteSpan in);
bool DecodeURLComponent(ByteSpan in, OutputSpan out);
}  // namespace avx2
#endif

#if defined(__aarch64__)
namespace neon {
std::uint64_t URLComponentEncodedLength(ByteSpan in);
bool EncodeURLComponent(ByteSpan in, OutputSpan out);
std::uint64_t URLComponentDecodedLength(ByteSpan in);
bool DecodeURLComponent(ByteSpan in, OutputSpan out);
}  // namespace neon
#endif

}  // namespace codecs
