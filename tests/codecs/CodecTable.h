// The six codecs as the in-process tests and fuzzers call them: each pass both as the
// entry that runs the chosen kernel and as the scalar reference, next to the
// independent reference codec whose bytes both must give, and the bytes that make
// its inputs interesting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codecs/Base64.h"
#include "codecs/QuotedPrintable.h"
#include "codecs/URLComponent.h"
#include "tests/ReferenceCodecs.h"

namespace codectest {

using codecs::ByteSpan;
using codecs::OutputSpan;

// One implementation of a pass: its measured length and its fill. `lineWrap` is only
// EncodeBase64's; the others ignore it.
struct Implementation {
  std::uint64_t (*length)(ByteSpan in, std::int32_t lineWrap);
  bool (*fill)(ByteSpan in, std::int32_t lineWrap, OutputSpan out);
};

enum class Format { kBase64, kQuotedPrintable, kURLComponent };

struct Codec {
  const char* name;
  Format format;
  bool encodes;
  Implementation chosen;  // codecs::X: the kernel the machine runs
  Implementation scalar;  // codecs::scalar::X
  std::string (*reference)(const std::string& in, std::int32_t lineWrap);
  // Bytes that steer the codec into its special cases: escapes, line ends, padding.
  std::string_view specials;
  // Bytes it passes through plainly, the ground that specials are set into.
  std::string_view plain;
  // The length guessed from the input's shape, for a codec whose caller tries one
  // before measuring; codecs::kNoGuess for none.
  std::uint64_t (*guess)(ByteSpan in) = nullptr;
};

// A literal's bytes, embedded zeros included.
template <std::size_t N>
constexpr std::string_view Literal(const char (&bytes)[N]) {
  return {bytes, N - 1};
}

inline constexpr std::string_view kBase64Symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline const Codec kEncodeBase64{
    "EncodeBase64",
    Format::kBase64,
    true,
    {[](ByteSpan in, std::int32_t wrap) { return codecs::Base64EncodedLength(in.size(), wrap); },
     [](ByteSpan in, std::int32_t wrap, OutputSpan out) { return codecs::EncodeBase64(in, wrap, out); }},
    {[](ByteSpan in, std::int32_t wrap) { return codecs::Base64EncodedLength(in.size(), wrap); },
     [](ByteSpan in, std::int32_t wrap, OutputSpan out) { return codecs::scalar::EncodeBase64(in, wrap, out); }},
    [](const std::string& in, std::int32_t wrap) { return reference::EncodeBase64(in, wrap); },
    Literal("\0\xFF\x80\x7F"),
    "abcXYZ019",
};

inline const Codec kDecodeBase64{
    "DecodeBase64",
    Format::kBase64,
    false,
    {[](ByteSpan in, std::int32_t) { return codecs::Base64DecodedLength(in); },
     [](ByteSpan in, std::int32_t, OutputSpan out) { return codecs::DecodeBase64(in, out); }},
    {[](ByteSpan in, std::int32_t) { return codecs::scalar::Base64DecodedLength(in); },
     [](ByteSpan in, std::int32_t, OutputSpan out) { return codecs::scalar::DecodeBase64(in, out); }},
    [](const std::string& in, std::int32_t) { return reference::DecodeBase64(in); },
    Literal("=\r\n -_\x80\xFF\0+/"),
    kBase64Symbols,
    [](ByteSpan in) { return codecs::GuessBase64DecodedLength(in); },
};

inline const Codec kEncodeQuotedPrintable{
    "EncodeQuotedPrintable",
    Format::kQuotedPrintable,
    true,
    {[](ByteSpan in, std::int32_t) { return codecs::QuotedPrintableEncodedLength(in); },
     [](ByteSpan in, std::int32_t, OutputSpan out) { return codecs::EncodeQuotedPrintable(in, out); }},
    {[](ByteSpan in, std::int32_t) { return codecs::scalar::QuotedPrintableEncodedLength(in); },
     [](ByteSpan in, std::int32_t, OutputSpan out) { return codecs::scalar::EncodeQuotedPrintable(in, out); }},
    [](const std::string& in, std::int32_t) { return reference::EncodeQuotedPrintable(in); },
    Literal("\r\n \t=.\0\x7F\x80\xFF~!"),
    "abcXYZ019-_,;",
};

inline const Codec kDecodeQuotedPrintable{
    "DecodeQuotedPrintable",
    Format::kQuotedPrintable,
    false,
    {[](ByteSpan in, std::int32_t) { return codecs::QuotedPrintableDecodedLength(in); },
     [](ByteSpan in, std::int32_t, OutputSpan out) { return codecs::DecodeQuotedPrintable(in, out); }},
    {[](ByteSpan in, std::int32_t) { return codecs::scalar::QuotedPrintableDecodedLength(in); },
     [](ByteSpan in, std::int32_t, OutputSpan out) { return codecs::scalar::DecodeQuotedPrintable(in, out); }},
    [](const std::string& in, std::int32_t) { return reference::DecodeQuotedPrintable(in); },
    Literal("=\r\n \t0aF9g\0\xFF"),
    "abcXYZ019.-_~",
    [](ByteSpan in) { return codecs::GuessQuotedPrintableDecodedLength(in); },
};

inline const Codec kEncodeURLComponent{
    "EncodeURLComponent",
    Format::kURLComponent,
    true,
    {[](ByteSpan in, std::int32_t) { return codecs::URLComponentEncodedLength(in); },
     [](ByteSpan in, std::int32_t, OutputSpan out) { return codecs::EncodeURLComponent(in, out); }},
    {[](ByteSpan in, std::int32_t) { return codecs::scalar::URLComponentEncodedLength(in); },
     [](ByteSpan in, std::int32_t, OutputSpan out) { return codecs::scalar::EncodeURLComponent(in, out); }},
    [](const std::string& in, std::int32_t) { return reference::EncodeURLComponent(in); },
    Literal("~ %+/\0\x7F\x80\xFF@`[{"),
    "abcXYZ019-_.",
};

inline const Codec kDecodeURLComponent{
    "DecodeURLComponent",
    Format::kURLComponent,
    false,
    {[](ByteSpan in, std::int32_t) { return codecs::URLComponentDecodedLength(in); },
     [](ByteSpan in, std::int32_t, OutputSpan out) { return codecs::DecodeURLComponent(in, out); }},
    {[](ByteSpan in, std::int32_t) { return codecs::scalar::URLComponentDecodedLength(in); },
     [](ByteSpan in, std::int32_t, OutputSpan out) { return codecs::scalar::DecodeURLComponent(in, out); }},
    [](const std::string& in, std::int32_t) { return reference::DecodeURLComponent(in); },
    Literal("%0aF9g+\0\xFF"),
    "abcXYZ019-_.~",
};

inline const std::array<const Codec*, 6> kCodecs = {&kEncodeBase64,          &kDecodeBase64,
                                                    &kEncodeQuotedPrintable, &kDecodeQuotedPrintable,
                                                    &kEncodeURLComponent,    &kDecodeURLComponent};

// The decoder that undoes `encoder`.
inline const Codec& Inverse(const Codec& encoder) {
  switch (encoder.format) {
    case Format::kBase64:
      return kDecodeBase64;
    case Format::kQuotedPrintable:
      return kDecodeQuotedPrintable;
    case Format::kURLComponent:
      break;
  }
  return kDecodeURLComponent;
}

inline ByteSpan AsBytes(std::string_view s) { return {reinterpret_cast<const unsigned char*>(s.data()), s.size()}; }

}  // namespace codectest
