// Codecs whose result length depends on the bytes write their rules once, as a walk
// over the input that emits into a sink. The measuring pass runs the walk with a
// sink that only counts, the filling pass with one that writes, so the two passes
// cannot disagree on a single byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/HexDigits.h"
#include "plugin/CallFrame.h"

struct CountingSink {
  std::int64_t count = 0;

  void Put(unsigned char) { ++count; }
  void Append(const unsigned char*, std::size_t n) { count += static_cast<std::int64_t>(n); }
  void Escape(char, unsigned char) { count += 3; }
};

struct WritingSink {
  unsigned char* out;

  void Put(unsigned char b) { *out++ = b; }
  void Append(const unsigned char* bytes, std::size_t n) {
    std::memcpy(out, bytes, n);
    out += n;
  }
  void Escape(char escape, unsigned char b) { out = WriteHexEscape(out, escape, b); }
};

// Runs the call frame with `walk(input, sink)` as both the measuring and the filling
// pass. A result that is never shorter than its input cannot fit when the input is
// longer than the longest result: such an input is turned down before it is walked.
template <bool kResultNeverShorter, typename Walk>
HostString RunMeasuredWalk(HostString data, Walk walk) {
  return RunCallFrame<InputAccess::kBeforeMeasuring>(
      data,
      [&walk](InputBytes input) -> std::int64_t {
        if constexpr (kResultNeverShorter) {
          if (input.length > kMaxResultLength) return -1;
        }
        CountingSink counter;
        walk(input, counter);
        return counter.count;
      },
      [&walk](InputBytes input, unsigned char* out, std::size_t) {
        WritingSink writer{out};
        walk(input, writer);
        return writer.out;
      });
}

// An encoder's result is tagged with the encoding it is written in.
template <typename Walk>
HostString RunMeasuredEncoder(HostString data, std::uint32_t code, Walk walk) {
  return TagResult(RunMeasuredWalk<true>(data, walk), code);
}

template <typename Walk>
HostString RunMeasuredDecoder(HostString data, TextEncoding encoding, Walk walk) {
  return ApplyEncoding(RunMeasuredWalk<false>(data, walk), encoding);
}
