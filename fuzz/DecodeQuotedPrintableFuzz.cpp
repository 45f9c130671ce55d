// DecodeQuotedPrintable on any text: soft breaks, malformed and cut-off escapes,
// white space before line ends.

#include "fuzz/FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzOneCall(fuzz::kDecodeQuotedPrintable, data, size);
  return 0;
}
