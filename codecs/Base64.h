// Base64 in the standard alphabet with "=" padding and optional CR LF line breaks,
// and its lenient decoder. Each pass comes as the scalar reference, as the kernel of
// each instruction set the build has, and as the entry that runs the kernel chosen
// for this machine. Every fill writes nothing past `out`'s end, reads nothing past
// `in`'s, and returns true only when it filled `out` exactly: it does when `out` has
// the length measured for the same input.
#pragma once

#include <cstdint>

#include "codecs/Spans.h"

namespace codecs {

// The encoding's length: groups of four symbols, "=" padded, and CR LF after every
// line of `lineWrap` symbols (rounded down to a multiple of 4; below 4, one line).
// Exact for every length below 2^62.
std::uint64_t Base64EncodedLength(std::uint64_t inputLength, std::int32_t lineWrap);
bool EncodeBase64(ByteSpan in, std::int32_t lineWrap, OutputSpan out);

// Bytes the lenient decoder gives: 3 for every 4 symbols before the first "=", bytes
// outside the alphabet skipped; two or three left-over symbols give one or two more.
std::uint64_t Base64DecodedLength(ByteSpan in);
bool DecodeBase64(ByteSpan in, OutputSpan out);

namespace scalar {
bool EncodeBase64(ByteSpan in, std::int32_t lineWrap, OutputSpan out);
std::uint64_t Base64DecodedLength(ByteSpan in);
bool DecodeBase64(ByteSpan in, OutputSpan out);
}  // namespace scalar

}  // namespace codecs
