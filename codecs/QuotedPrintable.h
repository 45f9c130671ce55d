// Quoted-printable: the encoder keeps every line within 76 characters with soft line
// breaks, the decoder is lenient. Each pass comes as the scalar reference, as the
// kernel of each instruction set the build has, and as the entry that runs the kernel
// chosen for this machine. Every fill writes nothing past `out`'s end, reads nothing
// past `in`'s, and returns true only when it filled `out` exactly: it does when `out`
// has the length measured for the same input.
#pragma once

#include <cstdint>

#include "codecs/Spans.h"

namespace codecs {

std::uint64_t QuotedPrintableEncodedLength(ByteSpan in);
bool EncodeQuotedPrintable(ByteSpan in, OutputSpan out);
std::uint64_t QuotedPrintableDecodedLength(ByteSpan in);
bool DecodeQuotedPrintable(ByteSpan in, OutputSpan out);

// What QuotedPrintableDecodedLength gives if every "=" in `in` starts an escape of
// three bytes or a soft break ("=" CR LF) and no white space stands before a line end,
// as encoders write it: the input's length less 2 for each "=" and 1 more for each "="
// before a CR. Only a guess, which spares the measuring pass when right:
// DecodeQuotedPrintable fills a result of this length only if it was.
// kNoGuess when an "=" is among the last two bytes.
std::uint64_t GuessQuotedPrintableDecodedLength(ByteSpan in);

namespace scalar {
std::uint64_t QuotedPrintableEncodedLength(ByteSpan in);
bool EncodeQuotedPrintable(ByteSpan in, OutputSpan out);
std::uint64_t QuotedPrintableDecodedLength(ByteSpan in);
bool DecodeQuotedPrintable(ByteSpan in, OutputSpan out);
std::uint64_t GuessQuotedPrintableDecodedLength(ByteSpan in);
}  // namespace scalar

#if defined(__x86_64__)
namespace avx2 {
std::uint64_t QuotedPrintableEncodedLength(ByteSpan in);
bool EncodeQuotedPrintable(ByteSpan in, OutputSpan out);
// The two drivers the encoder's entries choose between by the input's length, each
// whole, so that the tests can hold both to the scalar walk on every input.
std::uint64_t QuotedPrintableEncodedLengthByBlocks(ByteSpan in);
bool EncodeQuotedPrintableByBlocks(ByteSpan in, OutputSpan out);
std::uint64_t QuotedPrintableEncodedLengthByChunks(ByteSpan in);
bool EncodeQuotedPrintableByChunks(ByteSpan in, OutputSpan out);
std::uint64_t QuotedPrintableDecodedLength(ByteSpan in);
bool DecodeQuotedPrintable(ByteSpan in, OutputSpan out);
std::uint64_t GuessQuotedPrintableDecodedLength(ByteSpan in);
}  // namespace avx2
#endif

#if defined(__aarch64__)
namespace neon {
std::uint64_t QuotedPrintableEncodedLength(ByteSpan in);
bool EncodeQuotedPrintable(ByteSpan in, OutputSpan out);
// The driver the encoder's entries run from 16 bytes on, whole, for the tests.
std::uint64_t QuotedPrintableEncodedLengthByBlocks(ByteSpan in);
bool EncodeQuotedPrintableByBlocks(ByteSpan in, OutputSpan out);
std::uint64_t QuotedPrintableDecodedLength(ByteSpan in);
bool DecodeQuotedPrintable(ByteSpan in, OutputSpan out);
std::uint64_t GuessQuotedPrintableDecodedLength(ByteSpan in);
}  // namespace neon
#endif

}  // namespace codecs
