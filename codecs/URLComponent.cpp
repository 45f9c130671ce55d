// Percent-encoding of one URL component: only letters, digits, "-", "_" and "." stand
// for themselves; every other byte, "~" and space included, becomes "%XX".

#include "codecs/URLComponent.h"

#include <array>
#include <cstddef>

#include "codecs/InstructionSet.h"
#include "codecs/Sinks.h"

namespace codecs {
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
void EncodeURLComponentWalk(ByteSpan input, Sink& sink) {
  for (const unsigned char b : input) {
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
void DecodeURLComponentWalk(ByteSpan input, Sink& sink) {
  const unsigned char* in = input.data();
  const std::size_t length = input.size();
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

constexpr auto kEncodeWalk = [](ByteSpan in, auto& sink) { EncodeURLComponentWalk(in, sink); };
constexpr auto kDecodeWalk = [](ByteSpan in, auto& sink) { DecodeURLComponentWalk(in, sink); };

}  // namespace

namespace scalar {

// Out of line, so that the dispatching entries below go straight on to a kernel with
// no frame of their own.
[[gnu::noinline]] std::uint64_t URLComponentEncodedLength(ByteSpan in) { return MeasuredLength(in, kEncodeWalk); }
[[gnu::noinline]] bool EncodeURLComponent(ByteSpan in, OutputSpan out) { return FillExactly(in, out, kEncodeWalk); }
[[gnu::noinline]] std::uint64_t URLComponentDecodedLength(ByteSpan in) { return MeasuredLength(in, kDecodeWalk); }
[[gnu::noinline]] bool DecodeURLComponent(ByteSpan in, OutputSpan out) { return FillExactly(in, out, kDecodeWalk); }

}  // namespace scalar

// Each entry runs this architecture's kernel when the machine was found able to.
namespace {
#if defined(__x86_64__)
namespace kernel = avx2;
constexpr InstructionSet kKernelSet = InstructionSet::kAvx2;
#elif defined(__aarch64__)
namespace kernel = neon;
constexpr InstructionSet kKernelSet = InstructionSet::kNeon;
#else
namespace kernel = scalar;
constexpr InstructionSet kKernelSet = InstructionSet::kScalar;
#endif
bool RunsKernel() { return ChosenInstructionSet() == kKernelSet; }
}  // namespace

std::uint64_t URLComponentEncodedLength(ByteSpan in) {
  return RunsKernel() ? kernel::URLComponentEncodedLength(in) : scalar::URLComponentEncodedLength(in);
}
bool EncodeURLComponent(ByteSpan in, OutputSpan out) {
  return RunsKernel() ? kernel::EncodeURLComponent(in, out) : scalar::EncodeURLComponent(in, out);
}
std::uint64_t URLComponentDecodedLength(ByteSpan in) {
  return RunsKernel() ? kernel::URLComponentDecodedLength(in) : scalar::URLComponentDecodedLength(in);
}
bool DecodeURLComponent(ByteSpan in, OutputSpan out) {
  return RunsKernel() ? kernel::DecodeURLComponent(in, out) : scalar::DecodeURLComponent(in, out);
}

}  // namespace codecs
