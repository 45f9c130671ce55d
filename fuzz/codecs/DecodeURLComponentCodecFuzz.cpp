// codecs::DecodeURLComponent in-process: the chosen kernel, the scalar code and the reference
// codec agree on any input (see CodecFuzz.h).

#include "fuzz/codecs/CodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  codecfuzz::FuzzDecoder(codectest::kDecodeURLComponent, data, size);
  return 0;
}
