// Percent-encoding of one URL component: only letters, digits, "-", "_" and "." stand
// for themselves; every other byte, "~" and space included, becomes "%XX".

#include <array>
#include <cstddef>

#include "codecs/MeasureAndFill.h"
#include "codecs/TextCodecs.h"

namespace {

constexpr std::array<bool, 256> kUnreservedBytes = [] {
  std::array<bool, 256> unreserved{};
  for (std::size_t b = 'A'; b <= 'Z'; ++b) unreserved[b] = true;
  for (std::size_t b = 'a'; b <= 'z'; ++b) unreserved[b] = true;
  for (std::size_t b = '0'; b <= '9'; ++b) unreserved[b] = true;
  unreserved['-'] = unreserved['_'] = unreserved['.'] = true;
  return unreserved;
}();

template <typename Sink>
void EncodeURLComponentWalk(InputBytes input, Sink& sink) {
  for (std::size_t i = 0; i < input.length; ++i) {
    const unsigned char b = input.begin[i];
    if (kUnreservedBytes[b]) {
      sink.Put(b);
    } else {
      sink.Escape('%', b);
    }
  }
}

// "%" and the two bytes after it form one escape, whatever those bytes are; a "%"
// among the last two bytes has no room for an escape and is copied like any byte.
template <typename Sink>
void DecodeURLComponentWalk(InputBytes input, Sink& sink) {
  const unsigned char* in = input.begin;
  const std::size_t length = input.length;
  for (std::size_t i = 0; i < length;) {
    if (in[i] == '%' && length - i > 2) {
      sink.Put(HexPairValue(in[i + 1], in[i + 2]));
      i += 3;
    } else {
      sink.Put(in[i]);
      i += 1;
    }
  }
}

}  // namespace

HostString EncodeURLComponent(HostString data) {
  return RunMeasuredEncoder(data, kEncodingUSASCII,
                            [](InputBytes input, auto& sink) { EncodeURLComponentWalk(input, sink); });
}

HostString DecodeURLComponent(HostString data, TextEncoding encoding) {
  return RunMeasuredDecoder(data, encoding, [](InputBytes input, auto& sink) { DecodeURLComponentWalk(input, sink); });
}
