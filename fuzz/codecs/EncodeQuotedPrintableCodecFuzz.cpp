// codecs::EncodeQuotedPrintable in-process: the chosen kernel, the scalar code and the reference
// codec agree its result decodes back (see CodecFuzz.h).

#include "fuzz/codecs/CodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  codecfuzz::FuzzEncoder(codectest::kEncodeQuotedPrintable, data, size);
  return 0;
}
