// DecodeURLComponent on any text: escapes inside escapes, "%" near the end.

#include "fuzz/FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzOneCall(fuzz::kDecodeURLComponent, data, size);
  return 0;
}
