// The instruction-set-independent half of the quoted-printable encoding kernels: the
// 64-bit mask arithmetic over a block's escapes and hard line breaks, the soft-break
// search a line at a time, and the loops that write runs and escapes.
// `Isa` supplies the vector steps: the two masks of a block (ClassifyForEncoding), run
// copies and escape expansion.
// Included only by the AVX2 and NEON encoding kernel files. Everything here has internal
// linkage (static, constexpr, or templates over a kernel file's own type), so nothing
// compiled for AVX2 can stand in for code that runs on any x86-64 machine. Compiled for
// AVX2, the drivers are always inlined into the kernel's entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/QuotedPrintableMasks.h"

#if defined(__AVX2__)
#define TEXTCODECS_QP_ENCODE_DRIVER [[gnu::always_inline]] static inline
#else
#define TEXTCODECS_QP_ENCODE_DRIVER static
#endif

namespace codecs::qpencode {

using qpmasks::Bit;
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
constexpr int kLastColumn = 74;        // a byte copied here fills the line: a soft break follows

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

// The same two masks from the four class masks of a block and the byte after it.
static inline EncodeClasses FromClassMasks(Mask plain, Mask space, Mask cr, Mask lf, unsigned char next) {
  const Mask nextIsLineEnd = (cr | lf) >> 1 | Mask{next == '\r' || next == '\n'} << 63;
  const Mask nextIsLF = lf >> 1 | Mask{next == '\n'} << 63;
  return {~(plain | (space & ~nextIsLineEnd)), cr & nextIsLF};
}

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

// The same walk with no branch on the columns: the plain bytes before an escape, at
// most 63 within a block, fill at most one line. It runs more instructions than the
// walk above and mispredicts far fewer branches: a kernel picks the one its machines
// favour (`Isa::kWalkWithoutBranches`).
[[gnu::always_inline]] static inline void WalkStretch(Mask escapes, int pos, int end, int count, bool last, int& column,
                                                      Mask& breaks, int& breakCount, EncodeState& state) {
  int col = column;
  while (true) {
    const bool more = escapes != 0;
    const int e = more ? LowestBit(escapes) : end;
    const int reach = col + (e - pos);                // the column after the plain bytes before `e`
    const int after = pos + (kLastColumn - col) + 1;  // past the plain byte at column 74
    const bool fills = reach > kLastColumn;
    if (fills & (after >= count)) {
      // The block's last byte fills the line (no escape is left): the break goes before
      // the next block's first byte, and after the input's last byte there is none.
      if (!last) state.breakOwed = true;
      column = 0;
      return;
    }
    breaks |= static_cast<Mask>(fills) << (after & 63);
    breakCount += static_cast<int>(fills);
    col = fills ? reach - (kLastColumn + 1) : reach;
    if (!more) break;
    const bool late = col > kLastEscapeColumn;
    breaks |= static_cast<Mask>(late) << e;
    breakCount += static_cast<int>(late);
    col = (late ? 0 : col) + 3;
    pos = e + 1;
    escapes &= escapes - 1;
  }
  column = col;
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
template <bool kWithoutBranches>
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
        if constexpr (kWithoutBranches) {
          WalkStretch(escapes, pos, end, count, last, column, breaks, breakCount, state);
        } else {
          WalkStretchExactly(escapes, pos, end, count, last, column, breaks, breakCount, state);
        }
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

template <class Isa>
TEXTCODECS_QP_ENCODE_DRIVER std::uint64_t EncodedLength(const unsigned char* in, std::size_t length) {
  EncodeState state;
  std::uint64_t total = 0;
  std::size_t base = 0;
  for (; length - base >= kBlock + kReadSlack; base += kBlock) {
    total +=
        AnalyzeForEncoding<Isa::kWalkWithoutBranches>(Isa::ClassifyForEncoding(in + base), kBlock, false, state).length;
  }
  unsigned char padded[kBlock + kReadSlack];
  for (; base < length; base += kBlock) {
    const BlockBytes block = ReadBlock(in, length, base, '\r', padded);
    const bool last = length - base <= kBlock;
    total +=
        AnalyzeForEncoding<Isa::kWalkWithoutBranches>(Isa::ClassifyForEncoding(block.bytes), block.count, last, state)
            .length;
  }
  return total;
}

template <class Isa>
TEXTCODECS_QP_ENCODE_DRIVER bool Encode(const unsigned char* in, std::size_t length, unsigned char* out,
                                        std::size_t outLength) {
  EncodeState state;
  unsigned char padded[kBlock + kReadSlack];
  std::size_t done = 0;     // input bytes written out
  std::size_t written = 0;  // output bytes written
  // One block, false when `out` is too short for it.
  const auto step = [&](std::size_t base, const BlockBytes& block, bool last) __attribute__((always_inline)) {
    const EncodeBlock b =
        AnalyzeForEncoding<Isa::kWalkWithoutBranches>(Isa::ClassifyForEncoding(block.bytes), block.count, last, state);
    const Mask events = b.escape | b.breaks;
    if (events == 0) return true;  // all copied as they are: the run goes on
    const std::size_t pending = base - done;
    const std::size_t blockLength = b.length;
    if (outLength - written < pending + blockLength) return false;
    unsigned char* o = out + written;
    const bool fast = block.direct && outLength - written >= pending + blockLength + kWriteSlack;
    if (fast && b.escapes > 12) {
      // Dense escapes: expand the block by shuffles, a stretch between soft breaks at a time.
      Isa::CopyRun(o, in + done, pending);
      o += pending;
      Mask breaks = b.breaks;
      int from = 0;
      const int count = static_cast<int>(block.count);
      while (from < count) {
        const int to = breaks != 0 ? LowestBit(breaks) : count;
        const Mask escapes = (b.escape & LowBits(static_cast<std::size_t>(to))) >> from;
        Isa::ExpandSegment(block.bytes + from, to - from, escapes, o);
        o += (to - from) + 2 * BitCount(escapes);
        if (breaks != 0) {
          std::memcpy(o, kSoftBreak, 4);
          o += 3;
          breaks &= breaks - 1;
        }
        from = to;
      }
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
      Mask left = events;
      while (left != 0) {
        const auto j = static_cast<std::size_t>(LowestBit(left));
        left &= left - 1;
        const std::size_t at = base + j;
        std::memcpy(o, in + done, at - done);
        o += at - done;
        done = at;
        if ((b.breaks >> j & 1) != 0) {
          std::memcpy(o, kSoftBreak, 3);
          o += 3;
        }
        if ((b.escape >> j & 1) != 0) {
          std::memcpy(o, kEscapes.bytes[in[at]], 3);
          o += 3;
          done = at + 1;
        }
      }
    }
    written = static_cast<std::size_t>(o - out);
    return true;
  };
  std::size_t base = 0;
  for (; length - base >= kBlock + kReadSlack; base += kBlock) {
    if (!step(base, BlockBytes{in + base, kBlock, true}, false)) return false;
  }
  for (; base < length; base += kBlock) {
    if (!step(base, ReadBlock(in, length, base, '\r', padded), length - base <= kBlock)) return false;
  }
  if (outLength - written != length - done) return false;
  std::memcpy(out + written, in + done, length - done);
  return true;
}

}  // namespace codecs::qpencode

#undef TEXTCODECS_QP_ENCODE_DRIVER
