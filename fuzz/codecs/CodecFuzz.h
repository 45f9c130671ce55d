// What the in-process codec fuzz targets share, one target per operation. Every pass,
// by the chosen kernel and by the scalar code, is held to the reference codecs, to
// its own measured length and to exact-size buffers before a guard page
// (CodecChecks.h); an encoder's result must decode back, by the chosen kernel, to the
// bytes it came from, and quoted-printable lines stay within 76 characters. A broken
// invariant aborts with the input described, so libFuzzer, the replay runner or the
// random driver stops on it.
//
// The input's first byte says how to read the rest:
//   bits 0-1  0 and 3: the bytes as they are; 1 each byte mapped onto the decoder's
//             special and plain bytes, 2 onto the encoder's (so that random bytes
//             make escapes, padding and line ends often)
//   bit 2     under libFuzzer, which of the two a run holds to the reference: 0 the
//             chosen kernel, 1 the scalar code. On short inputs libFuzzer's own work
//             and the reference's are most of a run, so one pass a run makes runs
//             cheaper, and mutations flip the bit, so both see every kind of input.
//             Replaying a corpus and the random driver check both on every input.
//   EncodeBase64 only: the next byte is lineWrap as a signed byte, but 0x7F and 0x80
//             stand for the largest and the smallest 32-bit values
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "tests/codecs/CodecChecks.h"

namespace codecfuzz {

using codectest::Codec;

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "\n*** broken invariant: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void RequireAgreement(const Codec& codec, const std::string& input, std::int32_t lineWrap,
                             codectest::Passes passes, std::string* result) {
  const std::string disagreement =
      codectest::Disagreement(codec, input, lineWrap, result, codectest::Placements::kGuardedOnly, passes);
  if (!disagreement.empty()) Fail(disagreement);
}

// Lines of at most 76 characters, broken only by CR LF.
inline void RequireShortLines(const std::string& encoded) {
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '\r' && encoded[i] != '\n') continue;
    if (i - lineStart > 76) Fail("a quoted-printable line of " + std::to_string(i - lineStart) + " characters");
    if (encoded.compare(i, 2, "\r\n") != 0) Fail("a quoted-printable line ends in a lone CR or LF");
    lineStart = i + 2;
    ++i;
  }
  if (encoded.size() - lineStart > 76) Fail("a last quoted-printable line of more than 76 characters");
}

// A codec's special bytes, then its plain ones.
inline std::string Alphabet(const Codec& codec) { return std::string(codec.specials) + std::string(codec.plain); }

inline std::string MappedData(const std::uint8_t* data, std::size_t size, codectest::Format format, unsigned mode) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (mode == 1 || mode == 2) {
    // Built once for each format's decoder and encoder.
    static const std::string alphabets[3][2] = {
        {Alphabet(codectest::kDecodeBase64), Alphabet(codectest::kEncodeBase64)},
        {Alphabet(codectest::kDecodeQuotedPrintable), Alphabet(codectest::kEncodeQuotedPrintable)},
        {Alphabet(codectest::kDecodeURLComponent), Alphabet(codectest::kEncodeURLComponent)}};
    const std::string& alphabet = alphabets[static_cast<int>(format)][mode - 1];
    for (char& b : bytes) b = alphabet[static_cast<unsigned char>(b) % alphabet.size()];
  }
  return bytes;
}

inline std::int32_t LineWrapFrom(std::uint8_t b) {
  if (b == 0x7F) return std::numeric_limits<std::int32_t>::max();
  if (b == 0x80) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int8_t>(b);
}

// The passes a run checks (see bit 2 above).
inline codectest::Passes PassesOf(std::uint8_t flags) {
#ifdef TEXTCODECS_LIBFUZZER
  return (flags & 4u) != 0 ? codectest::Passes::kScalar : codectest::Passes::kChosen;
#else
  static_cast<void>(flags);
  return codectest::Passes::kBoth;
#endif
}

// The input's data, after its options.
inline std::string DataOf(const Codec& codec, const std::uint8_t* data, std::size_t size, std::int32_t* lineWrap,
                          codectest::Passes* passes) {
  const std::uint8_t flags = size > 0 ? data[0] : 0;
  std::size_t skip = size > 0 ? 1 : 0;
  *passes = PassesOf(flags);
  *lineWrap = 76;
  if (codec.encodes && codec.format == codectest::Format::kBase64 && size > skip)
    *lineWrap = LineWrapFrom(data[skip++]);
  return MappedData(data + skip, size - skip, codec.format, flags & 3u);
}

inline void FuzzEncoder(const Codec& encoder, const std::uint8_t* data, std::size_t size) {
  std::int32_t lineWrap = 76;
  codectest::Passes passes = codectest::Passes::kBoth;
  const std::string bytes = DataOf(encoder, data, size, &lineWrap, &passes);
  std::string encoded;
  RequireAgreement(encoder, bytes, lineWrap, passes, &encoded);
  if (encoder.format == codectest::Format::kQuotedPrintable) RequireShortLines(encoded);

  // Back through the chosen decoder, measured and filled before the guard page.
  const Codec& decoder = codectest::Inverse(encoder);
  const codectest::OutputSpan in = codectest::GuardedInputs().Tail(encoded.size());
  if (!encoded.empty()) std::memcpy(in.data(), encoded.data(), encoded.size());
  const std::uint64_t length = decoder.chosen.length(in, 76);
  const codectest::OutputSpan out = codectest::GuardedOutputs().Tail(bytes.size());
  if (length != bytes.size() || !decoder.chosen.fill(in, 76, out) ||
      (!bytes.empty() && std::memcmp(out.data(), bytes.data(), bytes.size()) != 0)) {
    Fail(std::string(encoder.name) + " then " + decoder.name + " of \"" + codectest::Printable(bytes) +
         "\" did not give it back");
  }
}

inline void FuzzDecoder(const Codec& decoder, const std::uint8_t* data, std::size_t size) {
  std::int32_t lineWrap = 76;
  codectest::Passes passes = codectest::Passes::kBoth;
  const std::string bytes = DataOf(decoder, data, size, &lineWrap, &passes);
  RequireAgreement(decoder, bytes, lineWrap, passes, nullptr);
}

}  // namespace codecfuzz
