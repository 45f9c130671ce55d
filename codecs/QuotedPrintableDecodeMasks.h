// The instruction-set-independent half of the quoted-printable decoding kernels.
//
// The input goes by 64-byte blocks, each sorted by `Isa::Classify` into 64-bit masks
// of "=", white space, CR and LF. A block is plain when every "=" in it starts an
// escape or a soft break that takes the two bytes after it ("=XY" or "=" CR LF), no
// white space stands before a line end and no escape takes white space: then its
// decoded length is a few popcounts, and its bytes are written as whole 64-byte runs
// between the escapes, which the mask gives in order. Any other block, and the end of
// the input, goes through `Walk`, the byte-by-byte rules of the scalar reference.
//
// White space is written (or counted) when it is read, not held back: when a line end
// shows that it is to be dropped, the cursor steps back over it. `pending` is the
// length of the run of white space right before the cursor.
//
// Included only by the AVX2 and NEON kernel files; everything here has internal
// linkage (static, or templates over a kernel file's own type), so nothing compiled
// for AVX2 can stand in for code that runs on any x86-64 machine.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "codecs/HexDigits.h"

namespace codecs::qpdecode {

using Mask = std::uint64_t;

constexpr std::size_t kBlock = 64;
// Bytes past a block that a plain block may read: the two an escape at its end takes,
// and a whole 64-byte run copied from any byte of the block.
constexpr std::size_t kReadSlack = 96;
// Room a plain block needs in the output: its bytes, the two its last escape may take
// and the spill of a 64-byte run copy.
constexpr std::size_t kWriteRoom = 2 * kBlock + 2;

struct DecodeClasses {
  Mask equals = 0;
  Mask space = 0;  // space or tab
  Mask cr = 0;
  Mask lf = 0;
};

// Where decoding stands: the next byte no escape has taken, and the white space written
// right before it whose fate a line end or the end of the input decides.
struct Cursor {
  std::size_t pos = 0;
  std::size_t pending = 0;
};

static inline bool IsLineEnd(unsigned char b) { return b == '\r' || b == '\n'; }

// The scalar rules from `cursor.pos` until `end`; an escape may take bytes past `end`.
// `sink` gets Put(byte) for each byte written and Drop(n) to take back the last n.
// State goes in and out by value, so that the block loops keep it in registers.
template <class Sink>
[[gnu::noinline]] static Cursor Walk(const unsigned char* in, std::size_t length, std::size_t end, Cursor cursor,
                                     Sink& sink) {
  std::size_t pos = cursor.pos;
  std::size_t pending = cursor.pending;
  while (pos < end) {
    const unsigned char b = in[pos];
    if (b == '=') {
      // A byte beyond the end reads as 0: neither a line end nor a hex digit.
      const unsigned char first = pos + 1 < length ? in[pos + 1] : 0;
      const unsigned char second = pos + 2 < length ? in[pos + 2] : 0;
      pending = 0;
      if (first == '\r' && second == '\n') {
        pos += 3;
      } else if (IsLineEnd(first)) {
        pos += 2;
      } else {
        sink.Put(HexPairValue(first, second));
        pos += 3;
      }
    } else if (b == ' ' || b == '\t') {
      sink.Put(b);
      ++pending;
      ++pos;
    } else {
      if (IsLineEnd(b)) sink.Drop(pending);
      pending = 0;
      sink.Put(b);
      ++pos;
    }
  }
  return {pos, pending};
}

struct Counter {
  std::uint64_t count = 0;
  void Put(unsigned char) { ++count; }
  void Drop(std::size_t n) { count -= n; }
};

// Writes at `at` while it is short of `size`; `at` goes on counting past it, so the
// fill is exact only when `at` ends at `size`: a byte that did not fit can never be
// taken back, as only white space written after it is.
struct BoundedWriter {
  unsigned char* out;
  std::size_t size;
  std::size_t at;
  void Put(unsigned char b) {
    if (at < size) out[at] = b;
    ++at;
  }
  void Drop(std::size_t n) { at -= n; }
};

// What a plain block is made of; `plain` is false for a block `Walk` must take.
struct BlockPlan {
  Mask starts;          // every "=", each starting an escape or a soft break
  Mask soft;            // the "=" of soft breaks, which give nothing
  std::size_t next;     // the cursor after the block: past its end when its last escape takes bytes of the next
  std::size_t pending;  // the white space at the block's end
  std::size_t length;   // the bytes the block gives, white space at its end included
  bool plain;
};

// `p` is the block at `base`; the cursor is at most 2 bytes into it, and bytes up to
// base + 66 can be read.
[[gnu::always_inline]] static inline BlockPlan PlanBlock(const DecodeClasses& c, const unsigned char* p,
                                                         std::size_t base, const Cursor& cursor) {
  const std::size_t skip = cursor.pos - base;  // bytes the escape before took
  const Mask live = ~Mask{0} << skip;
  const Mask starts = c.equals & live;
  const Mask lineEnd = c.cr | c.lf;
  const Mask taken = starts << 1 | starts << 2;
  const Mask crlfAfter = c.cr >> 1 & c.lf >> 2;  // CR LF at the next two bytes, inside the block
  BlockPlan plan{};
  plan.starts = starts;
  plan.soft = starts & crlfAfter;
  // An "=" or white space an escape takes, white space before a line end, a lone line
  // end after "=" (its soft break takes one byte), white space left before a line end.
  const Mask irregular = (taken & (starts | c.space)) | (c.space & live & lineEnd >> 1) |
                         (starts & lineEnd >> 1 & ~crlfAfter) | (lineEnd & Mask{cursor.pending != 0});
  plan.plain = irregular == 0;
  plan.next = base + kBlock;
  // Each escape or soft break takes 3 bytes and gives 1 or 0.
  std::size_t given =
      2 * static_cast<std::size_t>(std::popcount(starts)) + static_cast<std::size_t>(std::popcount(plan.soft));
  if ((starts >> 62) != 0) {
    // The escape among the last two bytes takes bytes of the next block. At byte 62 it
    // is a plain escape, as a line end after it is irregular; at byte 63 it may be a
    // soft break of 2 bytes ("=" and a lone line end).
    if ((starts >> 63) != 0) {
      const bool crlf = p[64] == '\r' && p[65] == '\n';
      const bool lone = IsLineEnd(p[64]) && !crlf;
      plan.soft |= Mask{crlf || lone} << 63;
      plan.next = base + (lone ? 65 : 66);
      given += crlf ? 1 : 0;
    } else {
      plan.next = base + 65;
    }
  }
  plan.length = plan.next - cursor.pos - given;
  plan.pending = 0;
  if ((c.space >> 63) != 0) {
    const auto run = static_cast<std::size_t>(std::countl_one(c.space));
    plan.pending = run >= kBlock - skip ? cursor.pending + kBlock - skip : run;
  }
  return plan;
}

template <class Isa>
[[gnu::always_inline]] static inline std::uint64_t DecodedLength(const unsigned char* in, std::size_t length) {
  Cursor cursor;
  std::uint64_t count = 0;
  // A walk counts into a sink of its own, so that `count` and `cursor` stay in registers.
  const auto walk = [&](std::size_t end) {
    Counter counter{count};
    cursor = Walk(in, length, end, cursor, counter);
    count = counter.count;
  };
  std::size_t base = 0;
  for (; length - base >= kBlock + kReadSlack; base += kBlock) {
    const unsigned char* p = in + base;
    const BlockPlan plan = PlanBlock(Isa::Classify(p), p, base, cursor);
    if (plan.plain) {
      count += plan.length;
      cursor = {plan.next, plan.pending};
    } else {
      walk(base + kBlock);
    }
  }
  walk(length);
  return count - cursor.pending;
}

template <class Isa>
[[gnu::always_inline]] static inline bool Decode(const unsigned char* in, std::size_t length, unsigned char* out,
                                                 std::size_t outLength) {
  Cursor cursor;
  // A walk may leave `written` past the end of `out`, counting bytes it could not write.
  std::size_t written = 0;
  const auto walk = [&](std::size_t end) {
    BoundedWriter writer{out, outLength, written};
    cursor = Walk(in, length, end, cursor, writer);
    written = writer.at;
  };
  // Blocks go in runs that the input has room to read and `out` to write, as a block
  // writes at most kBlock + 2 bytes: no test in the loop waits for the writes.
  const std::size_t lastBase = length >= kBlock + kReadSlack ? length - (kBlock + kReadSlack) : 0;
  const std::size_t lastWritten = outLength >= kWriteRoom ? outLength - kWriteRoom : 0;
  const bool room = length >= kBlock + kReadSlack && outLength >= kWriteRoom;
  std::size_t base = 0;
  while (room && base <= lastBase && written <= lastWritten) {
    const std::size_t inputBlocks = (lastBase - base) / kBlock + 1;
    const std::size_t outputBlocks = (lastWritten - written) / (kBlock + 2) + 1;
    const std::size_t runEnd = base + kBlock * (inputBlocks < outputBlocks ? inputBlocks : outputBlocks);
    for (; base < runEnd; base += kBlock) {
      const unsigned char* p = in + base;
      const BlockPlan plan = PlanBlock(Isa::Classify(p), p, base, cursor);
      if (!plan.plain) {
        walk(base + kBlock);
        continue;
      }
      // The run before each "=" goes as one 64-byte copy, then the escape's value, which a
      // soft break leaves for the next write to cover.
      unsigned char* o = out + written;
      std::size_t pos = cursor.pos;
      Mask left = plan.starts;
      while (left != 0) {
        const auto j = static_cast<std::size_t>(std::countr_zero(left));
        left &= left - 1;
        const std::size_t at = base + j;
        Isa::Copy64(o, in + pos);
        o += at - pos;
        *o = HexPairValue(in[at + 1], in[at + 2]);
        o += 1 - (plan.soft >> j & 1);
        pos = at + 3;
      }
      if (pos < base + kBlock) {
        Isa::Copy64(o, in + pos);
        o += base + kBlock - pos;
      }
      written = static_cast<std::size_t>(o - out);
      cursor = {plan.next, plan.pending};
    }
  }
  walk(length);
  return written - cursor.pending == outLength;
}

}  // namespace codecs::qpdecode
