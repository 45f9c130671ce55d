// The quoted-printable encoding driver that goes a block at a time, with the least
// set-up and the fewest instructions: the NEON kernel's, and the AVX2 kernel's below
// 1 KiB (the scalar walk takes the shortest inputs of both). Each stretch of a line
// within a block is checked against the line limit from its popcounts, and only the
// stretches that take a soft break are walked, from escape to escape, with a branch
// wherever it saves an instruction. The shared pieces (the block's masks, the escape
// words, the expansion shuffles) are codecs/QuotedPrintableEncodeMasks.h's. Included
// only by kernel files; internal linkage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/QuotedPrintableEncodeMasks.h"

namespace codecs::qpencode::blockwise {

using qpmasks::Bit;
constexpr int kLastColumn = 74;  // a byte copied here fills the line: a soft break follows

// Carried from block to block.
struct EncodeState {
  Mask carryCR = 0;        // the block before ended in the CR of a pair
  int column = 0;          // columns already written on the current line
  bool breakOwed = false;  // the block before filled a line with its last byte
};

// The soft breaks of the stretch [pos, end) of a block, no hard line break inside,
// that begins at `column`, jumping from escape to escape: the plain bytes before an
// escape fill the line when one lands at column 74; an escape goes to the next line
// when it would begin past column 67. Leaves `column` at the stretch's end.
[[gnu::always_inline]] static inline void WalkStretchExactly(Mask escapes, int pos, int end, int count, bool last,
                                                             int& column, Mask& breaks, int& breakCount,
                                                             EncodeState& state) {
  int col = column;
  while (true) {
    const int e = escapes != 0 ? LowestBit(escapes) : end;
    const int run = e - pos;
    if (col + run > kLastColumn) {
      // The plain byte at column 74 ends the line; nothing follows the input's last byte.
      const int after = pos + (kLastColumn - col) + 1;
      if (after < count) {
        breaks |= Bit(static_cast<std::size_t>(after));
        ++breakCount;
      } else if (!last) {
        state.breakOwed = true;
      }
      pos = after;
      col = 0;
      continue;
    }
    if (e == end) {
      column = col + run;
      return;
    }
    col += run;
    if (col > kLastEscapeColumn) {
      breaks |= Bit(static_cast<std::size_t>(e));
      ++breakCount;
      col = 0;
    }
    col += 3;
    pos = e + 1;
    escapes &= escapes - 1;
  }
}

// What a block becomes: each byte an escape (3 bytes) or itself, soft breaks ("=" CR LF)
// before the bytes of `breaks`, `length` bytes in all.
struct EncodeBlock {
  Mask escape;
  Mask breaks;
  int escapes;  // bits of `escape`
  std::size_t length;
};

// The escapes and soft breaks of a block of `n` bytes, a line at a time. A stretch up
// to a line end (or the block's end) needs no soft break when it ends short of column
// 75 and its last escape, the latest, begins by column 67: that costs a popcount of the
// escapes before its end and a count of leading zeros. Only the others are walked.
[[gnu::always_inline]] static inline EncodeBlock AnalyzeForEncoding(const EncodeClasses& c, std::size_t n, bool last,
                                                                    EncodeState& state) {
  const Mask valid = LowBits(n);
  const Mask pairCR = c.pairCR & valid;
  const Mask pairLF = (pairCR << 1 | state.carryCR) & valid;
  state.carryCR = pairCR >> 63;
  const Mask escape = c.escape & ~pairCR & ~pairLF & valid;
  int breakCount = state.breakOwed ? 1 : 0;
  Mask breaks = static_cast<Mask>(breakCount);
  state.breakOwed = false;
  const int count = static_cast<int>(n);
  int column = state.column;
  int pos = static_cast<int>(pairLF & 1);  // a line that began with the block before's CR
  int escapesBefore = 0;                   // escapes before `pos`
  Mask ends = pairCR;
  while (true) {
    const int end = ends != 0 ? LowestBit(ends) : count;
    const Mask upToEnd = escape & LowBits(static_cast<std::size_t>(end));
    const int escapesToEnd = BitCount(upToEnd);
    if (pos < end) {
      const int endColumn = column + (end - pos) + 2 * (escapesToEnd - escapesBefore);
      // Short of column 71 every escape began by column 67.
      const bool fits = endColumn <= kLastEscapeColumn + 3 ||
                        (endColumn <= kLastColumn &&
                         (escapesToEnd == escapesBefore ||
                          endColumn - 3 - (end - 1 - (63 - __builtin_clzll(upToEnd))) <= kLastEscapeColumn));
      if (fits) {
        column = endColumn;
      } else {
        const Mask escapes = upToEnd & ~LowBits(static_cast<std::size_t>(pos));
        WalkStretchExactly(escapes, pos, end, count, last, column, breaks, breakCount, state);
      }
    }
    escapesBefore = escapesToEnd;
    if (ends == 0) break;
    ends &= ends - 1;
    column = 0;
    pos = end + 2;
  }
  state.column = column;
  return {escape, breaks, escapesBefore,
          n + 2 * static_cast<std::size_t>(escapesBefore) + 3 * static_cast<std::size_t>(breakCount)};
}

template <class Isa>
TEXTCODECS_QP_ENCODE_DRIVER std::uint64_t EncodedLength(const unsigned char* in, std::size_t length) {
  EncodeState state;
  std::uint64_t total = 0;
  std::size_t base = 0;
  for (; length - base >= kBlock + kReadSlack; base += kBlock) {
    total += AnalyzeForEncoding(Isa::ClassifyForEncoding(in + base), kBlock, false, state).length;
  }
  for (; base < length; base += kBlock) {
    const bool last = length - base <= kBlock;
    const std::size_t count = last ? length - base : kBlock;
    total += AnalyzeForEncoding(ClassifyEnd<Isa>(in, length, base), count, last, state).length;
  }
  return total;
}

template <class Isa>
TEXTCODECS_QP_ENCODE_DRIVER bool Encode(const unsigned char* in, std::size_t length, unsigned char* out,
                                        std::size_t outLength) {
  EncodeState state;
  std::size_t done = 0;     // input bytes written out
  std::size_t written = 0;  // output bytes written
  // One block, false when `out` is too short for it; its bytes are read from `block`
  // only when it is direct, else in place by ClassifyEnd and the exact writes.
  const auto step = [&](std::size_t base, const BlockBytes& block, bool last) __attribute__((always_inline)) {
    const EncodeClasses classes =
        block.direct ? Isa::ClassifyForEncoding(block.bytes) : ClassifyEnd<Isa>(in, length, base);
    const EncodeBlock b = AnalyzeForEncoding(classes, block.count, last, state);
    const Mask events = b.escape | b.breaks;
    if (events == 0) return true;  // all copied as they are: the run goes on
    const std::size_t pending = base - done;
    const std::size_t blockLength = b.length;
    if (outLength - written < pending + blockLength) return false;
    unsigned char* o = out + written;
    const bool fast = block.direct && outLength - written >= pending + blockLength + kWriteSlack;
    if (fast && b.escapes > 12) {
      // Dense escapes: expand the block by shuffles.
      Isa::CopyRun(o, in + done, pending);
      o = ExpandBlock<Isa>(block.bytes, static_cast<int>(block.count), b.escape, b.breaks, o + pending);
      done = base + block.count;
    } else if (fast) {
      // Sparse escapes: each run between them goes as a whole 64-byte copy, an escape and
      // a soft break as whole 4-byte words; the next write covers what spills. The soft
      // breaks cut the block into stretches, each a tight loop over its escapes.
      for (std::size_t i = 0; i < pending; i += kBlock) Isa::Copy64(o + i, in + done + i);
      o += pending;
      const unsigned char* bytes = block.bytes;
      std::size_t from = 0;  // the next byte of the block to write, at `o`
      Mask breaks = b.breaks;
      Mask escapes = b.escape;
      while (true) {
        const Mask before = breaks != 0 ? LowBits(static_cast<std::size_t>(LowestBit(breaks))) : ~Mask{0};
        Mask stretch = escapes & before;
        escapes &= ~before;
        while (stretch != 0) {
          const auto j = static_cast<std::size_t>(LowestBit(stretch));
          stretch &= stretch - 1;
          Isa::Copy64(o, bytes + from);
          o += j - from;
          std::memcpy(o, kEscapes.bytes[bytes[j]], 4);
          o += 3;
          from = j + 1;
        }
        if (breaks == 0) break;
        const auto q = static_cast<std::size_t>(LowestBit(breaks));
        breaks &= breaks - 1;
        Isa::Copy64(o, bytes + from);
        o += q - from;
        std::memcpy(o, kSoftBreak, 4);
        o += 3;
        from = q;
      }
      Isa::Copy64(o, bytes + from);
      o += block.count - from;
      done = base + block.count;
    } else {
      // Near the end of the input or of `out`: every write exact.
      o = WriteBlockEventsExactly(in, base, b.escape, b.breaks, done, o);
    }
    written = static_cast<std::size_t>(o - out);
    return true;
  };
  std::size_t base = 0;
  for (; length - base >= kBlock + kReadSlack; base += kBlock) {
    if (!step(base, BlockBytes{in + base, kBlock, true}, false)) return false;
  }
  for (; base < length; base += kBlock) {
    const bool last = length - base <= kBlock;
    if (!step(base, BlockBytes{in + base, last ? length - base : kBlock, false}, last)) return false;
  }
  if (outLength - written != length - done) return false;
  std::memcpy(out + written, in + done, length - done);
  return true;
}

}  // namespace codecs::qpencode::blockwise
