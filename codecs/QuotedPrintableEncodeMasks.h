// The instruction-set-independent half of the quoted-printable encoding kernels: the
// 64-bit masks of a block's escapes and hard line breaks, and the driver the AVX2
// kernel runs from 1 KiB on, which computes the soft breaks a line at a time with no
// branch on the text in the common case and writes runs and escapes in one loop a chunk.
// `Isa` supplies the vector steps: the two masks of a block (ClassifyForEncoding), run
// copies and escape expansion. (The NEON kernel, measured by instructions executed,
// and the AVX2 kernel on shorter inputs run codecs/QuotedPrintableEncodeBlocks.h's
// driver on the same pieces.)
//
// The input goes in chunks of 8 blocks. A chunk is classified first, then every line
// that ends in it gets its soft breaks, then the chunk before it is written: a line
// short enough to be handled whole starts at most one chunk back, so its soft break
// falls in one of the two chunks whose masks are kept. Only lines longer than that are
// walked from soft break to soft break, and those as far as the masks reach.
//
// Included only by the AVX2 and NEON encoding kernel files. Everything here has internal
// linkage (static, constexpr, or templates over a kernel file's own type), so nothing
// compiled for AVX2 can stand in for code that runs on any x86-64 machine.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/QuotedPrintableMasks.h"

// Compiled for AVX2, the drivers, these and codecs/QuotedPrintableEncodeBlocks.h's, are
// inlined into the kernel's entries: no function of their own holds AVX2 code outside
// the kernel's namespace.
#if defined(__AVX2__)
#define TEXTCODECS_QP_ENCODE_DRIVER [[gnu::always_inline]] static inline
#else
#define TEXTCODECS_QP_ENCODE_DRIVER static
#endif

namespace codecs::qpencode {

using qpmasks::BitCount;
using qpmasks::BlockBytes;
using qpmasks::kBlock;
using qpmasks::kReadSlack;
using qpmasks::kWriteSlack;
using qpmasks::LowBits;
using qpmasks::LowestBit;
using qpmasks::Mask;
using qpmasks::ReadBlock;

constexpr int kLastEscapeColumn = 67;  // an escape that would begin later goes to the next line
constexpr int kFullLine = 75;          // a line of this many characters takes a soft break if input follows
// From column 0, a stretch of at most this many encoded characters takes at most one soft
// break: every soft break comes at column 68 or later, and the 70 characters or fewer
// left then fit, since an escape among them begins by column 67.
constexpr std::uint64_t kOneBreakAtMost = (kLastEscapeColumn + 1) + (kLastEscapeColumn + 3);

constexpr std::size_t kChunkBlocks = 8;
constexpr std::size_t kChunk = kChunkBlocks * kBlock;
static_assert(kChunk >= kOneBreakAtMost + 2 * kBlock, "a short line and its reads span at most two chunks");

// Shuffles that spread 4 bytes into 4 to 12 output bytes: row m writes byte k as it
// is, or where bit k of m is set as "=", its high digit and its low digit, taken from
// `equalsAt`, `highAt` + k and `lowAt` + k of the sources the kernel looks them up in
// (the raw bytes at 0 to 3). The rest of a row is 0x80, which both instruction sets'
// lookups turn into a zero byte.
struct ExpandShuffles {
  std::uint8_t lanes[16][16];
  std::uint8_t length[16];
};
static constexpr ExpandShuffles MakeExpandShuffles(std::uint8_t highAt, std::uint8_t lowAt, std::uint8_t equalsAt) {
  ExpandShuffles s{};
  for (unsigned m = 0; m < 16; ++m) {
    unsigned o = 0;
    for (std::uint8_t k = 0; k < 4; ++k) {
      if ((m >> k & 1) != 0) {
        s.lanes[m][o++] = equalsAt;
        s.lanes[m][o++] = static_cast<std::uint8_t>(highAt + k);
        s.lanes[m][o++] = static_cast<std::uint8_t>(lowAt + k);
      } else {
        s.lanes[m][o++] = k;
      }
    }
    s.length[m] = static_cast<std::uint8_t>(o);
    while (o < 16) s.lanes[m][o++] = 0x80;
  }
  return s;
}

// What a kernel's classifier gives for 64 bytes at `p` (p[64], the byte after, is read
// too; past the input's end it is CR, which white space treats as the end it is):
// `escape` every byte escaped unless it is half of a CR LF pair (all but printable
// bytes other than "=" and "."; white space only before CR, LF or the end), and
// `pairCR` every CR followed by LF.
struct EncodeClasses {
  Mask escape = 0;
  Mask pairCR = 0;
};

// The masks of two chunks, the one before and the current one, from input position
// `base`: escapes (CR LF pairs left out) and soft breaks (a bit before the byte the
// break goes before), with zero words after them for reads that run past the end, and
// the count of escapes in the input before each block.
struct ChunkMasks {
  static constexpr std::size_t kWords = 2 * kChunkBlocks;
  std::size_t base = 0;
  Mask escape[kWords + 3] = {};
  Mask breaks[kWords + 3] = {};
  std::uint64_t escapesBefore[kWords + 1] = {};
};

// The 64 bits of `words` from bit `at` on.
[[gnu::always_inline]] static inline Mask BitsFrom(const Mask* words, std::size_t at) {
  const std::size_t w = at / 64;
  const unsigned r = static_cast<unsigned>(at % 64);
  return words[w] >> r | (words[w + 1] << 1) << (63 - r);
}

// Escapes in the input before position `at`.
[[gnu::always_inline]] static inline std::uint64_t EscapesBefore(const ChunkMasks& m, std::size_t at) {
  const std::size_t bit = at - m.base;
  return m.escapesBefore[bit / 64] + static_cast<std::uint64_t>(BitCount(m.escape[bit / 64] & LowBits(bit % 64)));
}

// How many bytes from `at`, where a line or the rest of one begins at column 0, go
// before its first soft break, if the line is long enough to have one: the first
// escape that would begin at column 68 or later goes to the next line, and so does
// whatever follows a plain byte at column 74. With k bytes taken, the column is
// k + 2 * (escapes among them); a binary search finds the first k that reaches column
// 68, after which only plain bytes up to column 74 or an escape can come.
[[gnu::always_inline]] static inline std::size_t FirstBreak(const ChunkMasks& m, std::size_t at) {
  const std::size_t bit = at - m.base;
  // The first 4 bytes never reach column 68, so the search starts after them.
  const int head = 4 + 2 * BitCount(BitsFrom(m.escape, bit) & 15);
  const Mask rest = BitsFrom(m.escape, bit + 4);
  const int limit = kLastEscapeColumn - head;
  int u = 0;  // the most bytes after the first 4 that stay at or below column 67
  for (int step = 32; step > 0; step /= 2) {
    const int t = u + step;
    u = t + 2 * BitCount(rest & LowBits(static_cast<std::size_t>(t))) <= limit ? t : u;
  }
  const int counted = u + 1;      // bytes after the first 4 up to the first at column 68 or later
  const int reach = 4 + counted;  // that byte
  const int reachColumn = head + counted + 2 * BitCount(rest & LowBits(static_cast<std::size_t>(counted)));
  const Mask after = BitsFrom(m.escape, bit + static_cast<std::size_t>(reach)) | Mask{1} << 63;
  const int escapeAfter = reach + LowestBit(after);
  const int lineFull = reach + kFullLine - reachColumn;
  return static_cast<std::size_t>(escapeAfter < lineFull ? escapeAfter : lineFull);
}

// The soft breaks as the input goes by: where the current stretch of a line begins
// at column 0 (its first byte, or the first after a soft break), the escapes before it,
// and the soft breaks counted so far.
struct LineWalk {
  std::size_t start = 0;
  std::uint64_t escapesBeforeStart = 0;
  std::uint64_t softBreaks = 0;
};

template <bool kMarkBreaks>
[[gnu::always_inline]] static inline void MarkBreak(ChunkMasks& m, std::size_t at, bool taken) {
  if constexpr (kMarkBreaks) {
    const std::size_t bit = at - m.base;
    m.breaks[bit / 64] |= Mask{taken} << (bit % 64);
  }
}

// The soft breaks of the line from `walk.start` to `end` (a CR LF pair, or the input's
// end when `last`): nothing follows the input's last byte, so no soft break goes there.
// When the breaks are not marked, a short line's count is all that is needed: it takes
// none when it ends short of column 75 (or at 75 after the last byte) with its last
// escape begun by column 67, the latest an escape may begin: that is its length and
// the plain bytes before `end`.
template <bool kMarkBreaks>
[[gnu::always_inline]] static inline void EndLine(LineWalk& walk, ChunkMasks& m, std::size_t end, bool last) {
  const std::uint64_t escapesToEnd = EscapesBefore(m, end);
  const std::uint64_t length = (end - walk.start) + 2 * (escapesToEnd - walk.escapesBeforeStart);
  if (length <= kOneBreakAtMost) {
    // With p < 5 plain bytes before `end`, the last escape began at column
    // length - 3 - p: too late when length + (5 - p) reaches 76, as it does for every
    // line of 75 or more with 4 (5 - p is the bit width of the 5 bytes' escapes before
    // `end`). After the input's last byte no soft break comes: a full line of 75 ending
    // in plain bytes takes none.
    const auto fiveBefore = static_cast<unsigned>(BitsFrom(m.escape, end - m.base - 5) & 31);
    const auto late = static_cast<std::uint64_t>(std::bit_width(fiveBefore));
    // Counted as integers, so that neither test waits on a branch.
    const auto lateEscape = static_cast<unsigned>(length + late > kFullLine);
    const auto full = static_cast<unsigned>(length >= kFullLine) & static_cast<unsigned>(!last);
    const bool taken = (lateEscape | full) != 0;
    walk.softBreaks += static_cast<std::uint64_t>(taken);
    // Where the break goes is searched for only when there is one: the search costs
    // more than the branch mispredicted on about a third of such lines.
    if constexpr (kMarkBreaks) {
      if (taken) MarkBreak<kMarkBreaks>(m, walk.start + FirstBreak(m, walk.start), true);
    }
  } else {
    while (true) {
      const std::size_t at = walk.start + FirstBreak(m, walk.start);
      if (last ? at >= end : at > end) break;
      MarkBreak<kMarkBreaks>(m, at, true);
      ++walk.softBreaks;
      walk.start = at;
    }
  }
  walk.start = end + 2;
  walk.escapesBeforeStart = escapesToEnd;
}

// A line with no end in sight yet takes its soft breaks up to `until`: each leaves the
// rest of the line at column 0 no more than 75 bytes on.
template <bool kMarkBreaks>
[[gnu::always_inline]] static inline void WalkOpenLine(LineWalk& walk, ChunkMasks& m, std::size_t until) {
  if (walk.start >= until) return;
  do {
    walk.start += FirstBreak(m, walk.start);
    MarkBreak<kMarkBreaks>(m, walk.start, true);
    ++walk.softBreaks;
  } while (walk.start < until);
  walk.escapesBeforeStart = EscapesBefore(m, walk.start);
}

// The escapes and CR LF pairs of `n` bytes (the block at `at`), the pairs' positions
// appended to `ends` at `endCount`: two written whatever the count, more in a loop,
// for short lines only.
[[gnu::always_inline]] static inline Mask BlockEscapes(const EncodeClasses& c, std::size_t n, std::size_t at,
                                                       Mask& carryCR, std::size_t* ends, std::size_t& endCount) {
  const Mask valid = LowBits(n);
  const Mask pairCR = c.pairCR & valid;
  const Mask pairLF = (pairCR << 1 | carryCR) & valid;
  carryCR = pairCR >> 63;
  Mask left = pairCR;
  for (std::size_t k = 0; k < 2; ++k) {
    ends[endCount + k] = at + static_cast<std::size_t>(LowestBit(left | Mask{1} << 63));
    left &= left - 1;
  }
  for (std::size_t k = 2; left != 0; ++k) {
    ends[endCount + k] = at + static_cast<std::size_t>(LowestBit(left));
    left &= left - 1;
  }
  endCount += static_cast<std::size_t>(BitCount(pairCR));
  return c.escape & ~pairCR & ~pairLF & valid;
}

// The byte after the block at `base`, whose rules look at it: CR when the input ends
// first, as past the end of a padded block.
[[gnu::always_inline]] static inline unsigned char ByteAfterBlock(const unsigned char* in, std::size_t length,
                                                                  std::size_t base) {
  return length - base > kBlock ? in[base + kBlock] : '\r';
}

// The classes of the block at `base` when the input's end cuts it short or follows it
// too closely for direct reads, from a copy padded with CR: what a kernel does for
// inputs shorter than the 16 bytes it reads in place.
constexpr std::size_t kEndsInPlaceFrom = 16;
template <class Isa>
[[gnu::always_inline]] static inline EncodeClasses ClassifyPaddedEnd(const unsigned char* in, std::size_t length,
                                                                     std::size_t base) {
  unsigned char padded[kBlock + kReadSlack];
  return Isa::ClassifyForEncoding(ReadBlock(in, length, base, '\r', padded).bytes);
}

// The same by the kernel, which reads them in place (`Isa::ClassifyEndForEncoding`),
// where it can.
template <class Isa>
[[gnu::always_inline]] static inline EncodeClasses ClassifyEnd(const unsigned char* in, std::size_t length,
                                                               std::size_t base) {
  if constexpr (requires { Isa::ClassifyEndForEncoding(in, length, base); }) {
    if (length >= kEndsInPlaceFrom) return Isa::ClassifyEndForEncoding(in, length, base);
  }
  return ClassifyPaddedEnd<Isa>(in, length, base);
}

// Classifies the chunk at `m.base` + kChunk into the upper half of `m` and lists its CR LF
// pairs' positions in `ends`; returns how many.
template <class Isa>
[[gnu::always_inline]] static inline std::size_t ClassifyChunk(const unsigned char* in, std::size_t length,
                                                               ChunkMasks& m, Mask& carryCR, std::size_t* ends) {
  const std::size_t chunk = m.base + kChunk;
  std::uint64_t escapes = m.escapesBefore[kChunkBlocks];
  std::size_t endCount = 0;
  if (length - chunk >= kChunk + kReadSlack) {
    for (std::size_t b = 0; b < kChunkBlocks; ++b) {
      const std::size_t at = chunk + kBlock * b;
      m.escapesBefore[kChunkBlocks + b] = escapes;
      const Mask escape = BlockEscapes(Isa::ClassifyForEncoding(in + at), kBlock, at, carryCR, ends, endCount);
      m.escape[kChunkBlocks + b] = escape;
      escapes += static_cast<std::uint64_t>(BitCount(escape));
    }
  } else {
    for (std::size_t b = 0; b < kChunkBlocks; ++b) {
      const std::size_t at = chunk + kBlock * b;
      m.escapesBefore[kChunkBlocks + b] = escapes;
      Mask escape = 0;
      if (at < length) {
        const std::size_t count = length - at < kBlock ? length - at : kBlock;
        escape = BlockEscapes(ClassifyEnd<Isa>(in, length, at), count, at, carryCR, ends, endCount);
      }
      m.escape[kChunkBlocks + b] = escape;
      escapes += static_cast<std::uint64_t>(BitCount(escape));
    }
  }
  m.escapesBefore[2 * kChunkBlocks] = escapes;
  return endCount;
}

// Moves the current chunk's masks down to make room for the next.
[[gnu::always_inline]] static inline void NextChunk(ChunkMasks& m) {
  for (std::size_t b = 0; b < kChunkBlocks; ++b) {
    m.escape[b] = m.escape[kChunkBlocks + b];
    m.breaks[b] = m.breaks[kChunkBlocks + b];
    m.breaks[kChunkBlocks + b] = 0;
    m.escapesBefore[b] = m.escapesBefore[kChunkBlocks + b];
  }
  m.breaks[2 * kChunkBlocks] = 0;
  m.breaks[2 * kChunkBlocks + 1] = 0;
  m.breaks[2 * kChunkBlocks + 2] = 0;
  m.escapesBefore[kChunkBlocks] = m.escapesBefore[2 * kChunkBlocks];
  m.base += kChunk;
}

// Runs the classification and the line walk over the whole input, chunk by chunk, and
// hands `write` each chunk once its soft breaks are known: the lower half of `m`, and
// at the end the upper half (`write(m, true)`).
template <class Isa, bool kMarkBreaks, class Write>
[[gnu::always_inline]] static inline bool WalkChunks(const unsigned char* in, std::size_t length, LineWalk& walk,
                                                     Write&& write) {
  ChunkMasks m;
  m.base = 0 - kChunk;  // the chunk before the first: empty
  Mask carryCR = 0;
  std::size_t ends[kChunk / 2 + 4];
  for (bool first = true;; first = false) {
    const std::size_t endCount = ClassifyChunk<Isa>(in, length, m, carryCR, ends);
    for (std::size_t i = 0; i < endCount; ++i) EndLine<kMarkBreaks>(walk, m, ends[i], false);
    const std::size_t chunk = m.base + kChunk;
    const bool last = length - chunk <= kChunk;
    if (last) {
      EndLine<kMarkBreaks>(walk, m, length, true);
    } else {
      WalkOpenLine<kMarkBreaks>(walk, m, chunk);
    }
    if (!first && !write(m, false)) return false;
    if (last) return write(m, true);
    NextChunk(m);
  }
}

// "=XY" for every byte, as a 4-byte word whose last byte a fast write may spill.
struct EscapeWords {
  unsigned char bytes[256][4];
};
constexpr EscapeWords kEscapes = [] {
  constexpr char kDigits[] = "0123456789ABCDEF";
  EscapeWords w{};
  for (int b = 0; b < 256; ++b) {
    w.bytes[b][0] = '=';
    w.bytes[b][1] = static_cast<unsigned char>(kDigits[b >> 4]);
    w.bytes[b][2] = static_cast<unsigned char>(kDigits[b & 15]);
  }
  return w;
}();
constexpr unsigned char kSoftBreak[4] = {'=', '\r', '\n', 0};
// Bytes past the exact output the fast writes of a chunk may touch.
constexpr std::size_t kEventsWriteSlack = 2 * kBlock;
static_assert(kEventsWriteSlack >= kWriteSlack, "the expanding writes' slack is covered too");

// The escapes and soft breaks of the block at `base`, with the run before each from
// `in` + `done` on, every write exact.
[[gnu::always_inline]] static inline unsigned char* WriteBlockEventsExactly(const unsigned char* in, std::size_t base,
                                                                            Mask escape, Mask breaks, std::size_t& done,
                                                                            unsigned char* o) {
  Mask left = escape | breaks;
  while (left != 0) {
    const auto j = static_cast<std::size_t>(LowestBit(left));
    left &= left - 1;
    const std::size_t at = base + j;
    std::memcpy(o, in + done, at - done);
    o += at - done;
    done = at;
    if ((breaks >> j & 1) != 0) {
      std::memcpy(o, kSoftBreak, 3);
      o += 3;
    }
    if ((escape >> j & 1) != 0) {
      std::memcpy(o, kEscapes.bytes[in[at]], 3);
      o += 3;
      done = at + 1;
    }
  }
  return o;
}

// The `count` bytes of a block expanded by shuffles, a stretch between soft breaks at a
// time, "=" CR LF before each byte of `breaks`; the writes spill as ExpandSegment's do.
template <class Isa>
[[gnu::always_inline]] static inline unsigned char* ExpandBlock(const unsigned char* bytes, int count, Mask escape,
                                                                Mask breaks, unsigned char* o) {
  for (int from = 0; from < count;) {
    const int to = breaks != 0 ? LowestBit(breaks) : count;
    const Mask escapes = (escape & LowBits(static_cast<std::size_t>(to))) >> from;
    Isa::ExpandSegment(bytes + from, to - from, escapes, o);
    o += (to - from) + 2 * BitCount(escapes);
    if (breaks != 0) {
      std::memcpy(o, kSoftBreak, 4);
      o += 3;
      breaks &= breaks - 1;
    }
    from = to;
  }
  return o;
}

template <class Isa>
TEXTCODECS_QP_ENCODE_DRIVER std::uint64_t EncodedLength(const unsigned char* in, std::size_t length) {
  if (length == 0) return 0;
  LineWalk walk;
  std::uint64_t escapes = 0;
  WalkChunks<Isa, false>(in, length, walk, [&](const ChunkMasks& m, bool upper) {
    if (upper) escapes = m.escapesBefore[2 * kChunkBlocks];
    return true;
  });
  return length + 2 * escapes + 3 * walk.softBreaks;
}

// The masks of one chunk to write.
struct ChunkToWrite {
  const Mask* escape;
  const Mask* breaks;
  std::size_t base;
  std::size_t blocks;  // blocks with input in them
};

// Writes the events of a chunk from `in` + `done` on: every escape, every soft break,
// and the first byte of a block that has neither. The run before each is at most 127
// bytes and goes as two 64-byte copies, an escape and a soft break as 4-byte words:
// the next write covers what spills. One loop over the whole chunk: it moves to the
// next block's masks without a branch when a block's events run out.
template <class Isa>
[[gnu::always_inline]] static inline unsigned char* WriteEventsFast(const unsigned char* in, const ChunkToWrite& c,
                                                                    std::size_t& done, unsigned char* o) {
  Mask events[kChunkBlocks + 2];
  for (std::size_t b = 0; b < kChunkBlocks; ++b) {
    const Mask e = c.escape[b] | c.breaks[b];
    events[b] = e | Mask{e == 0};
  }
  events[c.blocks] = 0;
  events[kChunkBlocks + 1] = 0;
  const unsigned char* from = in + done;
  const unsigned char* chunk = in + c.base;
  std::size_t b = 0;
  Mask left = events[0];
  Mask next = events[1];  // loaded a block ahead, so that no load waits on `left`
  while (left != 0) {
    const auto j = static_cast<unsigned>(LowestBit(left));
    const unsigned char* at = chunk + kBlock * b + j;
    Isa::Copy64(o, from);
    Isa::Copy64(o + kBlock, from + kBlock);
    o += at - from;
    std::memcpy(o, kSoftBreak, 4);
    o += 3 * (c.breaks[b] >> j & 1);
    const Mask isEscape = c.escape[b] >> j & 1;
    std::memcpy(o, kEscapes.bytes[*at], 4);
    o += 3 * isEscape;
    from = at + isEscape;
    const Mask afterNext = events[b + 2 <= c.blocks ? b + 2 : c.blocks];
    left &= left - 1;
    const Mask blockDone = left == 0;
    const Mask take = 0 - blockDone;
    b += blockDone;
    left |= next & take;
    next = (afterNext & take) | (next & ~take);
  }
  done = static_cast<std::size_t>(from - in);
  return o;
}

// The same with every write exact, near the end of the input or of `out`.
[[gnu::always_inline]] static inline unsigned char* WriteEventsExactly(const unsigned char* in, const ChunkToWrite& c,
                                                                       std::size_t& done, unsigned char* o) {
  for (std::size_t b = 0; b < c.blocks; ++b) {
    o = WriteBlockEventsExactly(in, c.base + kBlock * b, c.escape[b], c.breaks[b], done, o);
  }
  return o;
}

// Dense escapes: each block expanded by shuffles, a stretch between soft breaks at a time.
template <class Isa>
[[gnu::always_inline]] static inline unsigned char* WriteExpanded(const unsigned char* in, const ChunkToWrite& c,
                                                                  std::size_t& done, unsigned char* o) {
  Isa::CopyRun(o, in + done, c.base - done);
  o += c.base - done;
  for (std::size_t b = 0; b < c.blocks; ++b) {
    o = ExpandBlock<Isa>(in + c.base + kBlock * b, static_cast<int>(kBlock), c.escape[b], c.breaks[b], o);
  }
  done = c.base + kBlock * c.blocks;
  return o;
}

template <class Isa>
TEXTCODECS_QP_ENCODE_DRIVER bool Encode(const unsigned char* in, std::size_t length, unsigned char* out,
                                        std::size_t outLength) {
  if (length == 0) return outLength == 0;
  LineWalk walk;
  std::size_t done = 0;     // input bytes written out
  std::size_t written = 0;  // output bytes written
  const auto writeChunk = [&](const ChunkMasks& m, bool upper) __attribute__((always_inline)) {
    // The lower half of `m`, or at the end the upper half.
    const std::size_t half = upper ? kChunkBlocks : 0;
    const std::size_t base = m.base + kBlock * half;
    const std::size_t bytes = length - base < kChunk ? length - base : kChunk;
    const ChunkToWrite c{m.escape + half, m.breaks + half, base, (bytes + kBlock - 1) / kBlock};
    const std::uint64_t escapes = m.escapesBefore[half + kChunkBlocks] - m.escapesBefore[half];
    std::uint64_t breaks = 0;
    for (std::size_t b = 0; b < kChunkBlocks; ++b) breaks += static_cast<std::uint64_t>(BitCount(c.breaks[b]));
    // The plain run before the chunk and the chunk itself.
    const std::uint64_t needed = (base - done) + bytes + 2 * escapes + 3 * breaks;
    if (outLength - written < needed) return false;
    unsigned char* o = out + written;
    const bool fast = length - base >= kChunk + 2 * kBlock && outLength - written >= needed + kEventsWriteSlack;
    if (fast && escapes > 12 * kChunkBlocks) {
      o = WriteExpanded<Isa>(in, c, done, o);
    } else if (fast) {
      o = WriteEventsFast<Isa>(in, c, done, o);
    } else {
      o = WriteEventsExactly(in, c, done, o);
    }
    written = static_cast<std::size_t>(o - out);
    return true;
  };
  if (!WalkChunks<Isa, true>(in, length, walk, writeChunk)) return false;
  if (outLength - written != length - done) return false;
  std::memcpy(out + written, in + done, length - done);
  return true;
}

}  // namespace codecs::qpencode
