// DecodeBase64 on any text: junk between symbols, "=" anywhere, left-over symbols.

#include "fuzz/FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzOneCall(fuzz::kDecodeBase64, data, size);
  return 0;
}
