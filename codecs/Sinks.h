// Codecs whose result length depends on the bytes write their rules once, as a walk
// over the input that emits into a sink. The measuring pass runs the walk with a sink
// that only counts, the filling pass with one that writes, so the two passes cannot
// disagree on a byte. The writing sink stops at the end of its buffer whatever the
// walk asks of it, and remembers that it had to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/HexDigits.h"
#include "codecs/Spans.h"

namespace codecs {

struct CountingSink {
  std::uint64_t count = 0;

  void Put(unsigned char) { ++count; }
  void Append(const unsigned char*, std::size_t n) { count += n; }
  void Escape(char, unsigned char) { count += 3; }
};

class BoundedWriter {
 public:
  explicit BoundedWriter(OutputSpan out) : next_(out.data()), end_(out.data() + out.size()) {}

  void Put(unsigned char b) {
    if (next_ == end_) {
      overflowed_ = true;
      return;
    }
    *next_++ = b;
  }
  void Append(const unsigned char* bytes, std::size_t n) {
    const auto room = static_cast<std::size_t>(end_ - next_);
    if (n > room) {
      overflowed_ = true;
      n = room;
    }
    if (n != 0) std::memcpy(next_, bytes, n);
    next_ += n;
  }
  void Escape(char escape, unsigned char b) {
    if (end_ - next_ < 3) {
      overflowed_ = true;
      next_ = end_;
      return;
    }
    next_ = WriteHexEscape(next_, escape, b);
  }

  // True when the walk wrote exactly the buffer's length.
  bool FilledExactly() const { return !overflowed_ && next_ == end_; }

 private:
  unsigned char* next_;
  unsigned char* end_;
  bool overflowed_ = false;
};

// Runs `walk(in, sink)` as a measuring or as a filling pass.
template <typename Walk>
std::uint64_t MeasuredLength(ByteSpan in, Walk walk) {
  CountingSink counter;
  walk(in, counter);
  return counter.count;
}

template <typename Walk>
bool FillExactly(ByteSpan in, OutputSpan out, Walk walk) {
  BoundedWriter writer(out);
  walk(in, writer);
  return writer.FilledExactly();
}

}  // namespace codecs
