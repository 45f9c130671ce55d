// The frame every operation runs in: take a reference on the input, work out the
// exact length of the result, have the host build it, fill it, release the input.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

#include "host/HostBinding.h"

using InputBytes = std::span<const unsigned char>;
using ResultBytes = std::span<unsigned char>;

// When the frame asks for the input's bytes. A codec that sizes its result from the
// length alone only needs them once the result exists.
enum class InputAccess { kBeforeMeasuring, kAfterBuilding };

// Whether an empty result still gets the host's extra zero byte written. Decoders
// leave an empty result exactly as the host built it.
enum class EmptyResult { kTerminated, kUntouched };

// Runs one operation: `measure(input)` gives the exact result length (negative for
// "no result"); `fill(input, out)` writes it into `out`, never past its end, and says
// whether it filled `out` exactly. Returns the filled, untagged result with its one
// reference, or null when `data` is null, the result would not fit in 32 bits, the
// host cannot give the bytes of the input or of the result, or the fill did not come
// out at the measured length (the input changed between the two passes). The input
// is unlocked exactly when it was locked, so a host without a lock function loses no
// reference.
// Inlined into each operation: every host call and both passes in one frame.
template <InputAccess kAccess, EmptyResult kEmpty, typename Measure, typename Fill>
[[gnu::always_inline]] inline HostString RunCallFrame(HostString data, Measure measure, Fill fill) {
  if (data == nullptr) return nullptr;
  const bool locked = LockString(data);

  // Bound at its first use and kept for the second: that one is only reached when the
  // first found the function.
  StringBytesFunction bytesOf = nullptr;
  const unsigned char* inputBegin = nullptr;
  if constexpr (kAccess == InputAccess::kBeforeMeasuring) {
    bytesOf = BoundStringBytes();
    inputBegin = StringBytesThrough(bytesOf, data);
  }
  const std::int64_t length = StringByteLength(data);
  const bool inputReady = kAccess == InputAccess::kAfterBuilding || inputBegin != nullptr;

  HostString result = nullptr;
  if (inputReady && length >= 0) {
    const auto inputLength = static_cast<std::size_t>(length);
    const std::int64_t outLength = measure(InputBytes(inputBegin, inputLength));
    if (outLength >= 0 && outLength <= kMaxResultLength) {
      result = BuildString(nullptr, static_cast<std::int32_t>(outLength));
    }
    unsigned char* out = nullptr;
    if (result != nullptr) {
      if constexpr (kAccess == InputAccess::kAfterBuilding) bytesOf = BoundStringBytes();
      out = StringBytesThrough(bytesOf, result);
    }
    if constexpr (kAccess == InputAccess::kAfterBuilding) {
      if (out != nullptr) inputBegin = StringBytesThrough(bytesOf, data);
    }
    bool filled = false;
    if (out != nullptr && inputBegin != nullptr) {
      const ResultBytes resultBytes(out, static_cast<std::size_t>(outLength));
      filled = fill(InputBytes(inputBegin, inputLength), resultBytes);
      assert(filled && "the fill wrote other than the measured length");
      if (filled && (outLength != 0 || kEmpty == EmptyResult::kTerminated)) {
        out[outLength] = 0;  // the host's extra byte after the result
      }
    }
    if (result != nullptr && !filled) {
      UnlockString(result);
      result = nullptr;
    }
  }

  if (locked) UnlockString(data);
  return result;
}
