// Base64 in the standard alphabet with "=" padding and optional CR LF line breaks,
// and its lenient decoder. Each pass comes as the scalar reference, as the kernel of
// each instruction set the build has, and as the entry that runs the kernel chosen
// for this machine. Every fill writes nothing past `out`'s end, reads nothing past
// `in`'s, and returns true only when it filled `out` exactly: it does when `out` has
// the length measured for the same input.
#pragma once

#include <cstddef>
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
std::uint64_t GuessBase64DecodedLength(ByteSpan in);

// The pieces the kernels hand their tails to, on raw pointers so that no inline
// function is shared between code built for different instruction sets.
// Encodes `length` bytes at `in` into `out`, which has room for exactly their
// encoding: `wrap` is the line width in symbols (a multiple of 4, 0 for one line),
// `lineLeft` the symbols still to go on the line being written (ignored for wrap 0).
void EncodeBase64Tail(const unsigned char* in, std::size_t length, std::uint64_t wrap, std::uint64_t lineLeft,
                      unsigned char* out);
// Symbols before the first "=" among `length` bytes.
std::uint64_t CountBase64Symbols(const unsigned char* in, std::size_t length);
// Decodes [in, inEnd) into [out, outEnd) as DecodeBase64 does, with `held` symbols
// (0 to 3) already read into the low bits of `bits`; true when it filled the rest
// exactly.
bool DecodeBase64Tail(const unsigned char* in, const unsigned char* inEnd, unsigned char* out,
                      const unsigned char* outEnd, std::uint32_t bits, unsigned held);
// Where a decoding kernel stands: the next byte to read, the next byte to write, and
// `held` symbols (0 to 3) read into the low bits of `bits` but not yet written.
struct Base64DecodeCursor {
  const unsigned char* in;
  unsigned char* out;
  std::uint32_t bits;
  unsigned held;
};
// One group gathered byte by byte, where symbols are too sparse to pack: stops after
// the fourth symbol (its three bytes written to `out`), before "=", or at `end`, and
// says what it holds.
Base64DecodeCursor GatherBase64Group(const unsigned char* in, const unsigned char* end, unsigned char* out);
}  // namespace scalar

// What Base64DecodedLength gives if `in` has the shape encoders write, found from its
// first line and its end alone: symbols only, or lines as wide as the first, each
// ended by the same break (CR LF or LF), the last one shorter and "=" padded, with or
// without a break after it. Only a guess, which spares the counting pass when right:
// DecodeBase64 fills a result of this length only if it was. kNoGuess for inputs
// shorter than a group or whose first line fits no such shape. Short inputs are
// guessed too: counting takes 5 to 15 per cent of a call on a few dozen bytes, and
// the kernels look for the first line's end by blocks.
std::uint64_t GuessBase64DecodedLength(ByteSpan in);

#if defined(__x86_64__)
namespace avx2 {
bool EncodeBase64(ByteSpan in, std::int32_t lineWrap, OutputSpan out);
std::uint64_t Base64DecodedLength(ByteSpan in);
bool DecodeBase64(ByteSpan in, OutputSpan out);
std::uint64_t GuessBase64DecodedLength(ByteSpan in);
}  // namespace avx2
#endif

#if defined(__aarch64__)
namespace neon {
bool EncodeBase64(ByteSpan in, std::int32_t lineWrap, OutputSpan out);
std::uint64_t Base64DecodedLength(ByteSpan in);
bool DecodeBase64(ByteSpan in, OutputSpan out);
std::uint64_t GuessBase64DecodedLength(ByteSpan in);
}  // namespace neon
#endif

}  // namespace codecs
