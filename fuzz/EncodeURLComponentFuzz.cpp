// EncodeURLComponent on any bytes, against the reference, and back.

#include "fuzz/FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzOneCall(fuzz::kEncodeURLComponent, data, size, fuzz::RequireRoundTrip);
  return 0;
}
