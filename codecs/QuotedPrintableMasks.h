// The instruction-set-independent half of the quoted-printable kernels: the 64-bit mask
// arithmetic over a block's byte classes (soft-break search, escape resolution, white-space
// rules), the state carried from block to block, and the loops that write runs and escapes.
// `Isa` supplies the vector steps: the byte classes of a block, run copies, escape
// expansion and block compaction.
// Included only by the AVX2 and NEON kernel files. Everything here has internal linkage
// (static, constexpr, or templates over a kernel file's own type), so nothing compiled for
// AVX2 can stand in for code that runs on any x86-64 machine. Compiled for AVX2, the four
// drivers are always inlined into the kernel's entries, so that AVX2 code stays in
// functions of codecs::avx2; elsewhere they stay out of line, where the compiler lays
// them out best.
#pragma once

#if defined(__BMI2__)
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__AVX2__)
#define TEXTCODECS_QP_DRIVER [[gnu::always_inline]] static inline
#else
#define TEXTCODECS_QP_DRIVER static
#endif

namespace codecs::qpmasks {

using Mask = std::uint64_t;

constexpr std::size_t kBlock = 64;
// Bytes past a block a direct (unpadded) read may touch: vector loads and copies.
constexpr std::size_t kReadSlack = 96;
// Bytes past the exact output a fast write may touch.
constexpr std::size_t kWriteSlack = 64;

static inline int LowestBit(Mask m) { return __builtin_ctzll(m); }
static inline int BitCount(Mask m) { return __builtin_popcountll(m); }
// The bits below bit `n`, every bit when n is 64 or more (as bzhi does, where there is one).
static inline Mask LowBits(std::size_t n) {
#if defined(__BMI2__)
  return _bzhi_u64(~Mask{0}, static_cast<unsigned>(n));
#else
  return n >= 64 ? ~Mask{0} : (Mask{1} << n) - 1;
#endif
}
// The shift takes its count modulo 64 as the instruction does, so the bound is free.
static inline Mask Bit(std::size_t i) { return Mask{1} << (i & 63); }

// A block of input as 64 readable bytes: the input itself where it has room for every
// direct read, else a copy padded with `pad`.
struct BlockBytes {
  const unsigned char* bytes;
  std::size_t count;
  bool direct;
};

static inline BlockBytes ReadBlock(const unsigned char* in, std::size_t length, std::size_t base, unsigned char pad,
                                   unsigned char (&padded)[kBlock + kReadSlack]) {
  const std::size_t count = length - base < kBlock ? length - base : kBlock;
  if (length - base >= kBlock + kReadSlack) return {in + base, count, true};
  const std::size_t copied = length - base < sizeof padded ? length - base : sizeof padded;
  std::memset(padded, pad, sizeof padded);
  std::memcpy(padded, in + base, copied);
  return {padded, count, false};
}

// ---- Encoding --------------------------------------------------------------------

constexpr int kHotColumn = 68;   // an escape from this column on goes to the next line
constexpr int kLastColumn = 74;  // a byte copied here fills the line: a soft break follows

struct EncodeClasses {
  Mask plain = 0;  // printable, neither "=" nor "."
  Mask space = 0;  // space or tab
  Mask cr = 0;
  Mask lf = 0;
};

// What each byte of a block becomes: an escape (3 bytes), half of a CR LF pair, or
// itself; and where soft breaks go ("=" CR LF before the byte of each bit).
struct EncodeBlock {
  Mask escape;
  Mask pairCR;
  Mask pairLF;
  Mask breaks;
};

// Carried from block to block.
struct EncodeState {
  Mask lastWasCR = 0;      // the block before ended in CR
  int column = 0;          // columns already written on the current line
  bool breakOwed = false;  // the block before filled a line with its last byte
};

// Walks the escapes `left` of the stretch [pos, end), which begins at `column`, in
// order: each escape that begins short of column 68 moves the first byte at column 68
// or later two bytes nearer; from that byte on, the next escape or column 75 ends the
// line. Leaves `column` at the stretch's end.
[[gnu::always_inline]] static inline void WalkToBreaks(Mask left, Mask pairCR, int pos, int end, int& column,
                                                       Mask& breaks, EncodeState& state) {
  int p = pos;
  while (true) {
    // The first byte at column 68 or later (`hot`) and its column, escapes before it counted.
    int hot = column >= kHotColumn ? p : p + (kHotColumn - column);
    int hotColumn = column >= kHotColumn ? column : kHotColumn;
    while (left != 0) {
      const int e = LowestBit(left);
      if (e >= hot) break;
      left &= left - 1;
      const int after = hotColumn - (hot - e) + 3;  // the column of the byte after the escape
      if (after >= kHotColumn) {
        hot = e + 1;
        hotColumn = after;
      } else {
        hot -= 2;
      }
    }
    if (hot >= end) {
      column = hotColumn - (hot - end);
      break;
    }
    // No escape stands between the hot byte and the next escape left.
    const int e = left != 0 ? LowestBit(left) : end;
    const int full = hot + (kLastColumn - hotColumn);
    if (e <= full && e < end) {
      breaks |= Bit(static_cast<std::size_t>(e));
      p = e;
    } else if (full < end && (pairCR >> full & 1) == 0) {
      if (full < 63) {
        breaks |= Bit(static_cast<std::size_t>(full) + 1);
      } else {
        state.breakOwed = true;
      }
      p = full + 1;
    } else {
      column = hotColumn + (end - hot);  // no escape and no break in the rest of the stretch
      break;
    }
    column = 0;
  }
}

// Finds the soft breaks of a block, a stretch up to the next hard line break at a time:
// one that ends short of column 68 in a step, else by walking its escapes.
[[gnu::always_inline]] static inline Mask SoftBreaks(Mask escape, Mask pairCR, Mask pairLF, std::size_t n,
                                                     EncodeState& state) {
  Mask breaks = state.breakOwed ? 1 : 0;
  state.breakOwed = false;
  int column = state.column;
  int pos = 0;
  const int count = static_cast<int>(n);
  Mask resets = pairLF;
  Mask escapesLeft = escape;
  while (pos < count) {
    const int end = resets != 0 ? LowestBit(resets) : count;
    resets &= resets - 1;
    Mask left = escapesLeft & LowBits(static_cast<std::size_t>(end));
    escapesLeft ^= left;
    const int width = (end - pos) + 2 * BitCount(left);
    if (column + width <= kHotColumn) {
      // The usual stretch: no byte of it begins at column 68 or later, so none needs a break.
      column += width;
    } else {
      WalkToBreaks(left, pairCR, pos, end, column, breaks, state);
    }
    if (end < count) column = 0;
    pos = end < count ? end + 1 : count;
  }
  state.column = column;
  return breaks & LowBits(n);
}

// `next` is the byte after the block, CR past the input's end (a CR is the same as the
// end there: white space before it and a CR are escaped).
[[gnu::always_inline]] static inline EncodeBlock AnalyzeForEncoding(const EncodeClasses& c, std::size_t n,
                                                                    unsigned char next, bool last, EncodeState& state) {
  const Mask valid = LowBits(n);
  const Mask lineEnd = c.cr | c.lf;
  const Mask nextIsLineEnd = lineEnd >> 1 | Mask{next == '\r' || next == '\n'} << 63;
  const Mask nextIsLF = c.lf >> 1 | Mask{next == '\n'} << 63;
  EncodeBlock b;
  b.pairCR = c.cr & nextIsLF & valid;
  b.pairLF = c.lf & (c.cr << 1 | state.lastWasCR) & valid;
  b.escape = ~(c.plain | (c.space & ~nextIsLineEnd) | b.pairCR | b.pairLF) & valid;
  state.lastWasCR = c.cr >> 63;
  b.breaks = SoftBreaks(b.escape, b.pairCR, b.pairLF, n, state);
  if (last) state.breakOwed = false;
  return b;
}

static inline std::size_t EncodedBlockLength(const EncodeBlock& b, std::size_t n) {
  return n + 2 * static_cast<std::size_t>(BitCount(b.escape)) + 3 * static_cast<std::size_t>(BitCount(b.breaks));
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
TEXTCODECS_QP_DRIVER std::uint64_t EncodedLength(const unsigned char* in, std::size_t length) {
  EncodeState state;
  std::uint64_t total = 0;
  std::size_t base = 0;
  for (; length - base >= kBlock + kReadSlack; base += kBlock) {
    const unsigned char* p = in + base;
    total +=
        EncodedBlockLength(AnalyzeForEncoding(Isa::ClassifyForEncoding(p), kBlock, p[kBlock], false, state), kBlock);
  }
  unsigned char padded[kBlock + kReadSlack];
  for (; base < length; base += kBlock) {
    const BlockBytes block = ReadBlock(in, length, base, '\r', padded);
    const bool last = length - base <= kBlock;
    const unsigned char next = last ? '\r' : in[base + kBlock];
    const EncodeBlock b = AnalyzeForEncoding(Isa::ClassifyForEncoding(block.bytes), block.count, next, last, state);
    total += EncodedBlockLength(b, block.count);
  }
  return total;
}

template <class Isa>
TEXTCODECS_QP_DRIVER bool Encode(const unsigned char* in, std::size_t length, unsigned char* out,
                                 std::size_t outLength) {
  EncodeState state;
  unsigned char padded[kBlock + kReadSlack];
  std::size_t done = 0;     // input bytes written out
  std::size_t written = 0;  // output bytes written
  // One block, false when `out` is too short for it.
  const auto step = [&](std::size_t base, const BlockBytes& block, bool last) __attribute__((always_inline)) {
    const unsigned char next = last ? '\r' : in[base + kBlock];
    const EncodeBlock b = AnalyzeForEncoding(Isa::ClassifyForEncoding(block.bytes), block.count, next, last, state);
    const Mask events = b.escape | b.breaks;
    if (events == 0) return true;  // all copied as they are: the run goes on
    const std::size_t pending = base - done;
    const std::size_t blockLength = EncodedBlockLength(b, block.count);
    if (outLength - written < pending + blockLength) return false;
    unsigned char* o = out + written;
    const bool fast = block.direct && outLength - written >= pending + blockLength + kWriteSlack;
    if (fast && BitCount(b.escape) > 12) {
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
      // Sparse escapes: copy the runs between them whole; a soft break and an escape go
      // as whole 4-byte words wherever they may stand, kept or not by how far `o` moves,
      // the next write covering what is not kept.
      Mask left = events;
      while (left != 0) {
        const auto j = static_cast<std::size_t>(LowestBit(left));
        left &= left - 1;
        const std::size_t at = base + j;
        Isa::CopyRun(o, in + done, at - done);
        o += at - done;
        std::memcpy(o, kSoftBreak, 4);
        o += 3 * (b.breaks >> j & 1);
        std::memcpy(o, kEscapes.bytes[in[at]], 4);
        const std::size_t escaped = b.escape >> j & 1;
        o += 3 * escaped;
        done = at + escaped;
      }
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

}  // namespace codecs::qpmasks

#undef TEXTCODECS_QP_DRIVER
