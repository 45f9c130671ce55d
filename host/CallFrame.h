// The frame every operation runs in: take a reference on the input, work out the
// exact length of the result, have the host build it, fill it, release the input.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "host/HostBinding.h"

using InputBytes = std::span<const unsigned char>;
using ResultBytes = std::span<unsigned char>;

// When the frame asks for the input's bytes. A codec that sizes its result from the
// length alone only needs them once the result exists.
enum class InputAccess { kBeforeMeasuring, kAfterBuilding };

// Whether an empty result still gets the host's extra zero byte written. Decoders
// leave an empty result exactly as the host built it.
enum class EmptyResult { kTerminated, kUntouched };

// What BuildFilled gives: the filled result, or null; and whether that is because
// the fill did not come out at the length asked for.
struct BuiltResult {
  HostString result;
  bool fillMissed;
};

// Has the host build a result of `outLength` bytes and `fill` it from `input`, the
// bytes of `data`; for a frame that asks for them after building, they are looked up
// once the result exists. No result when the length is out of range, the host gives
// no string or no bytes, or the fill does not come out at that length: then the
// string is let go at once. `kMeasured` says the length was measured, so that a fill
// that misses it saw the input change, which builds with asserts stop at.
template <InputAccess kAccess, EmptyResult kEmpty, bool kMeasured, typename Fill>
[[gnu::always_inline]] inline BuiltResult BuildFilled(HostString data, StringBytesFunction& bytesOf, InputBytes& input,
                                                      std::int64_t outLength, Fill& fill) {
  if (outLength < 0 || outLength > kMaxResultLength) return {nullptr, false};
  HostString result = BuildString(nullptr, static_cast<std::int32_t>(outLength));
  if (result == nullptr) return {nullptr, false};
  if constexpr (kAccess == InputAccess::kAfterBuilding) bytesOf = BoundStringBytes();
  unsigned char* const out = StringBytesThrough(bytesOf, result);
  if constexpr (kAccess == InputAccess::kAfterBuilding) {
    if (out != nullptr) input = InputBytes(StringBytesThrough(bytesOf, data), input.size());
  }
  if (out == nullptr || input.data() == nullptr) {
    UnlockString(result);
    return {nullptr, false};
  }
  if (!fill(input, ResultBytes(out, static_cast<std::size_t>(outLength)))) {
    assert(!kMeasured && "the fill wrote other than the measured length");
    UnlockString(result);
    return {nullptr, true};
  }
  if (outLength != 0 || kEmpty == EmptyResult::kTerminated) out[outLength] = 0;  // the host's extra byte
  return {result, false};
}

// A frame with no guess: it measures first.
struct NoGuess {};

// Runs one operation: `measure(input)` gives the exact result length (negative for
// "no result"); `fill(input, out)` writes it into `out`, never past its end, and says
// whether it filled `out` exactly. Returns the filled, untagged result with its one
// reference, or null when `data` is null, the result would not fit in 32 bits, the
// host cannot give the bytes of the input or of the result, or the fill did not come
// out at the measured length (the input changed between the two passes). The input
// is unlocked exactly when it was locked, so a host without a lock function loses no
// reference.
// A frame that has the input's bytes before measuring may first `guess(input)` the
// length from the input's shape (negative for no guess) and skip the measuring pass:
// a fill that comes out at the guess proves it right; one that does not lets its
// result go, and the frame measures and builds again. A host that builds no string
// of the guessed length is not asked again, and one that cannot take a string back
// gets no guessed build.
// Inlined into each operation: every host call and both passes in one frame.
template <InputAccess kAccess, EmptyResult kEmpty, typename Measure, typename Fill, typename Guess = NoGuess>
[[gnu::always_inline]] inline HostString RunCallFrame(HostString data, Measure measure, Fill fill, Guess guess = {}) {
  static_assert(kAccess == InputAccess::kBeforeMeasuring || std::is_same_v<Guess, NoGuess>,
                "a guess needs the input's bytes first");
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
    InputBytes input(inputBegin, static_cast<std::size_t>(length));
    std::int64_t guessed = -1;
    bool measuring = true;
    if constexpr (!std::is_same_v<Guess, NoGuess>) {
      if (CanReleaseStrings()) guessed = guess(input);
      if (guessed >= 0) {
        const BuiltResult built = BuildFilled<kAccess, kEmpty, false>(data, bytesOf, input, guessed, fill);
        result = built.result;
        measuring = built.fillMissed;
      }
    }
    if (measuring) {
      const std::int64_t measured = measure(input);
      // A fill that missed a guess the measure confirms saw the input change.
      const bool changed = guessed >= 0 && measured == guessed;
      assert(!changed && "the fill wrote other than the measured length");
      if (!changed) result = BuildFilled<kAccess, kEmpty, true>(data, bytesOf, input, measured, fill).result;
    }
  }

  if (locked) UnlockString(data);
  return result;
}
