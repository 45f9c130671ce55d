// The frame every codec operation runs in: take a reference on the input, work out
// the exact length of the result, have the host build it, fill it, release the input.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "plugin/HostBinding.h"

struct InputBytes {
  const unsigned char* begin;
  std::size_t length;
};

// When the frame asks for the input's bytes. A codec that sizes its result from the
// length alone only needs them once the result exists.
enum class InputAccess { kBeforeMeasuring, kAfterBuilding };

// Runs one operation: `measure(input)` gives the exact result length (negative for
// "no result"); `fill(input, out, outLength)` writes it and returns one past the last
// byte written. Returns the filled, untagged result with its one reference, or null
// when `data` is null, the result would not fit in 32 bits, or the host cannot give
// the bytes of the input or of the result. The input is unlocked exactly when it
// was locked, so a host without a lock function loses no reference.
template <InputAccess kAccess, typename Measure, typename Fill>
HostString RunCallFrame(HostString data, Measure measure, Fill fill) {
  if (data == nullptr) return nullptr;
  const bool locked = LockString(data);

  InputBytes input{nullptr, 0};
  if constexpr (kAccess == InputAccess::kBeforeMeasuring) input.begin = StringBytes(data);
  const std::int64_t length = StringByteLength(data);
  const bool inputReady = kAccess == InputAccess::kAfterBuilding || input.begin != nullptr;

  HostString result = nullptr;
  if (inputReady && length >= 0) {
    input.length = static_cast<std::size_t>(length);
    const std::int64_t outLength = measure(input);
    if (outLength >= 0 && outLength <= kMaxResultLength) {
      result = BuildString(nullptr, static_cast<std::int32_t>(outLength));
    }
    unsigned char* out = result != nullptr ? StringBytes(result) : nullptr;
    if constexpr (kAccess == InputAccess::kAfterBuilding) {
      if (out != nullptr) input.begin = StringBytes(data);
    }
    if (out != nullptr && input.begin != nullptr) {
      [[maybe_unused]] const unsigned char* written = fill(input, out, static_cast<std::size_t>(outLength));
      assert(written == out + outLength);
    } else if (result != nullptr) {
      UnlockString(result);
      result = nullptr;
    }
  }

  if (locked) UnlockString(data);
  return result;
}

// An encoder's last step: tag its result with the encoding it is written in.
inline HostString TagResult(HostString result, std::uint32_t code) {
  if (result != nullptr) SetStringEncoding(result, code);
  return result;
}
