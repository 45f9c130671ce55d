// EncodeBase64 on any bytes with any lineWrap, against the reference, and back.

#include "fuzz/FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzOneCall(fuzz::kEncodeBase64, data, size, fuzz::RequireRoundTrip);
  return 0;
}
