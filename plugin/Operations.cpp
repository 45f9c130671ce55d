// Each operation binds a codec to the call frame: its measuring pass sizes the host's
// result (DecodeBase64 and DecodeQuotedPrintable try the length their input's shape
// gives first), its filling pass writes it; encoders tag what they wrote, decoders
// hand it to the host's DefineEncoding with the caller's encoding.

#include "plugin/Operations.h"

#include <cstdint>

#include "codecs/Base64.h"
#include "codecs/QuotedPrintable.h"
#include "codecs/URLComponent.h"
#include "host/CallFrame.h"

namespace {

// An encoding is never shorter than its input, so an input longer than the longest
// result is turned down before its bytes are looked at.
template <typename Length>
std::int64_t EncodedLength(InputBytes input, Length length) {
  if (input.size() > static_cast<std::uint64_t>(kMaxResultLength)) return -1;
  return static_cast<std::int64_t>(length(input));
}

// A decoding is never longer than its input; its length can still pass the limit.
template <typename Length>
std::int64_t DecodedLength(InputBytes input, Length length) {
  const std::uint64_t decoded = length(input);
  return decoded > static_cast<std::uint64_t>(kMaxResultLength) ? -1 : static_cast<std::int64_t>(decoded);
}

HostString Tagged(HostString result, std::uint32_t code) {
  if (result != nullptr) SetStringEncoding(result, code);
  return result;
}

// The encoders whose length depends on the bytes, and every decoder, measure with the
// input in hand; the frame runs `kLength` and then `kFill` over the same bytes. The
// codec functions are template arguments, so each operation's frame calls them directly.
template <auto kLength, auto kFill>
HostString RunEncoder(HostString data, std::uint32_t code) {
  return Tagged(RunCallFrame<InputAccess::kBeforeMeasuring, EmptyResult::kTerminated>(
                    data, [](InputBytes input) { return EncodedLength(input, kLength); },
                    [](InputBytes input, ResultBytes out) { return kFill(input, out); }),
                code);
}

template <auto kLength, auto kFill, typename Guess = NoGuess>
HostString RunDecoder(HostString data, TextEncoding encoding, Guess guess = {}) {
  return ApplyEncoding(RunCallFrame<InputAccess::kBeforeMeasuring, EmptyResult::kUntouched>(
                           data, [](InputBytes input) { return DecodedLength(input, kLength); },
                           [](InputBytes input, ResultBytes out) { return kFill(input, out); }, guess),
                       encoding);
}

}  // namespace

HostString EncodeBase64(HostString data, std::int32_t lineWrap) {
  // The length follows from the input's alone: the bytes are asked for once the result exists.
  HostString result = RunCallFrame<InputAccess::kAfterBuilding, EmptyResult::kTerminated>(
      data,
      [lineWrap](InputBytes input) {
        return EncodedLength(input,
                             [lineWrap](InputBytes in) { return codecs::Base64EncodedLength(in.size(), lineWrap); });
      },
      [lineWrap](InputBytes input, ResultBytes out) { return codecs::EncodeBase64(input, lineWrap, out); });
  return Tagged(result, kEncodingUTF8);
}

HostString DecodeBase64(HostString data, TextEncoding encoding) {
  // Most inputs have the shape an encoder gives them, so their length is guessed from
  // it and the counting pass only runs when the fill finds the guess wrong.
  return RunDecoder<codecs::Base64DecodedLength, codecs::DecodeBase64>(
      data, encoding, [](InputBytes input) { return DecodedLength(input, codecs::GuessBase64DecodedLength); });
}

HostString EncodeQuotedPrintable(HostString data) {
  return RunEncoder<codecs::QuotedPrintableEncodedLength, codecs::EncodeQuotedPrintable>(data, kEncodingUSASCII);
}

HostString DecodeQuotedPrintable(HostString data, TextEncoding encoding) {
  // Most inputs are as encoders write them, so their length is guessed from their "="
  // bytes, and measured only when the fill finds the guess wrong.
  return RunDecoder<codecs::QuotedPrintableDecodedLength, codecs::DecodeQuotedPrintable>(
      data, encoding, [](InputBytes input) { return DecodedLength(input, codecs::GuessQuotedPrintableDecodedLength); });
}

HostString EncodeURLComponent(HostString data) {
  return RunEncoder<codecs::URLComponentEncodedLength, codecs::EncodeURLComponent>(data, kEncodingUSASCII);
}

HostString DecodeURLComponent(HostString data, TextEncoding encoding) {
  return RunDecoder<codecs::URLComponentDecodedLength, codecs::DecodeURLComponent>(data, encoding);
}
