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

// ---- Decoding --------------------------------------------------------------------

struct DecodeClasses {
  Mask equals = 0;
  Mask space = 0;
  Mask cr = 0;
  Mask lf = 0;
};

// Carried from block to block.
struct DecodeState {
  Mask taken = 0;  // bytes of this block an escape of the block before takes
  std::size_t pendingStart = 0;
  std::size_t pendingLength = 0;  // white space at the end of the blocks before, undecided
};

struct DecodeBlock {
  Mask keep;          // bytes that give an output byte: copied, or an escape's value
  Mask escapes;       // the "=" that give a byte
  Mask starts;        // every "=" that starts an escape, soft breaks included
  Mask takesTwo;      // escapes that take two bytes after their "="
  Mask spaceHeld;     // white space dropped here, or held for what follows
  Mask dropped;       // white space before a line end inside the block
  bool settles;       // the pending white space is decided here
  bool pendingKept;   // ... and written
  int trailingStart;  // white space from here to the block's end waits for what follows
  bool trailing;
};

// Spreads each bit of `seeds` down through the run of `run` bits below it.
static inline Mask SpreadDown(Mask seeds, Mask run) {
  Mask g = seeds;
  Mask p = run;
  g |= p & (g >> 1);
  p &= p >> 1;
  g |= p & (g >> 2);
  p &= p >> 2;
  g |= p & (g >> 4);
  p &= p >> 4;
  g |= p & (g >> 8);
  p &= p >> 8;
  g |= p & (g >> 16);
  p &= p >> 16;
  g |= p & (g >> 32);
  return g;
}

// `next0` and `next1` are the two bytes after the block, 0 past the input's end.
[[gnu::always_inline]] static inline DecodeBlock AnalyzeForDecoding(const DecodeClasses& c, std::size_t n,
                                                                    unsigned char next0, unsigned char next1, bool last,
                                                                    DecodeState& state) {
  const Mask valid = LowBits(n);
  const Mask nextCR = c.cr >> 1 | Mask{next0 == '\r'} << 63;
  const Mask nextLF = c.lf >> 1 | Mask{next0 == '\n'} << 63;
  const Mask afterNextLF = c.lf >> 2 | Mask{next0 == '\n'} << 62 | Mask{next1 == '\n'} << 63;
  const Mask softBreak = nextCR | nextLF;
  // An escape takes two bytes after its "=", but a lone CR or LF only itself.
  const Mask takesTwo = ~softBreak | (nextCR & afterNextLF);
  // An "=" starts an escape unless the escape before takes it.
  const Mask candidates = c.equals & ~state.taken & valid;
  Mask starts = candidates;
  if ((candidates & (candidates << 1 | candidates << 2)) != 0) {
    starts = 0;
    Mask left = candidates;
    while (left != 0) {
      const Mask s = left & (~left + 1);
      starts |= s;
      left &= ~(s | s << 1 | (s & takesTwo) << 2);
    }
  }
  const Mask taken = state.taken | starts << 1 | (starts & takesTwo) << 2;
  state.taken = starts >> 63 | (starts & takesTwo) >> 62;
  // White space before a line end, or before the end of the input, is dropped.
  const Mask space = c.space & ~taken & valid;
  Mask lineEnd = (c.cr | c.lf) & ~taken & valid;
  if (last && n < 64) lineEnd |= Bit(n);
  Mask dropped = 0;
  const Mask seeds = space & lineEnd >> 1;
  if (seeds != 0) dropped = SpreadDown(seeds, space);
  DecodeBlock b{};
  if (state.pendingLength != 0) {
    if (space != ~Mask{0}) {
      b.settles = true;
      b.pendingKept = (lineEnd >> LowestBit(~space) & 1) == 0;
    } else if (last) {
      b.settles = true;
    }
  }
  Mask trailing = 0;
  if ((space >> 63) != 0) {
    // The run of spaces that ends at bit 63: bit 63 shifted out, clz counts the rest of it.
    const int start = 63 - __builtin_clzll((~space << 1) | 1);
    trailing = ~LowBits(static_cast<std::size_t>(start));
    if (!last) {
      b.trailing = true;
      b.trailingStart = start;
    }
  }
  b.escapes = starts & ~softBreak;
  b.starts = starts;
  b.takesTwo = takesTwo;
  b.spaceHeld = dropped | trailing;
  b.dropped = dropped;
  b.keep = valid & ~taken & ~(starts & softBreak) & ~dropped & ~trailing;
  return b;
}

template <class Isa>
TEXTCODECS_QP_DRIVER std::uint64_t DecodedLength(const unsigned char* in, std::size_t length) {
  DecodeState state;
  std::uint64_t total = 0;
  // What a block adds to the length, white space held before it included.
  const auto add = [&](const DecodeBlock& b) {
    if (b.settles) {
      if (b.pendingKept) total += state.pendingLength;
      state.pendingLength = 0;
    }
    total += static_cast<std::uint64_t>(BitCount(b.keep));
    if (b.trailing) state.pendingLength += kBlock - static_cast<std::size_t>(b.trailingStart);
  };
  std::size_t base = 0;
  for (; length - base >= kBlock + kReadSlack; base += kBlock) {
    const unsigned char* p = in + base;
    add(AnalyzeForDecoding(Isa::ClassifyForDecoding(p), kBlock, p[kBlock], p[kBlock + 1], false, state));
  }
  unsigned char padded[kBlock + kReadSlack];
  for (; base < length; base += kBlock) {
    const BlockBytes block = ReadBlock(in, length, base, 0, padded);
    const bool last = length - base <= kBlock;
    add(AnalyzeForDecoding(Isa::ClassifyForDecoding(block.bytes), block.count, block.bytes[kBlock],
                           block.bytes[kBlock + 1], last, state));
  }
  return total;
}

// For each 8-bit mask, the positions of its bits in order: packs the kept bytes of 8.
struct CompactShuffles {
  std::uint8_t lanes[256][8];
};
constexpr CompactShuffles kCompact = [] {
  CompactShuffles s{};
  for (int m = 0; m < 256; ++m) {
    int o = 0;
    for (int k = 0; k < 8; ++k) {
      if ((m >> k & 1) != 0) s.lanes[m][o++] = static_cast<std::uint8_t>(k);
    }
    while (o < 8) s.lanes[m][o++] = 0x80;
  }
  return s;
}();

// The value of each byte as a hex digit, 0 for a byte that is none.
struct HexDigitValues {
  std::uint8_t value[256];
};
constexpr HexDigitValues kHexDigits = [] {
  HexDigitValues h{};
  for (int d = 0; d < 10; ++d) h.value['0' + d] = static_cast<std::uint8_t>(d);
  for (int d = 0; d < 6; ++d) {
    h.value['A' + d] = static_cast<std::uint8_t>(10 + d);
    h.value['a' + d] = static_cast<std::uint8_t>(10 + d);
  }
  return h;
}();

template <class Isa>
TEXTCODECS_QP_DRIVER bool Decode(const unsigned char* in, std::size_t length, unsigned char* out,
                                 std::size_t outLength) {
  DecodeState state;
  unsigned char padded[kBlock + kReadSlack];
  unsigned char staged[kBlock + 16];
  std::size_t done = 0;  // input bytes written, dropped or taken by an escape
  std::size_t written = 0;
  // One block, false when `out` is too short for it.
  const auto step = [&](std::size_t base, const BlockBytes& block, bool last) __attribute__((always_inline)) {
    const DecodeBlock b = AnalyzeForDecoding(Isa::ClassifyForDecoding(block.bytes), block.count, block.bytes[kBlock],
                                             block.bytes[kBlock + 1], last, state);
    // Bytes before the block copied as they are, not written yet.
    const std::size_t run = done < base ? base - done : 0;
    const std::size_t pending = b.settles && b.pendingKept ? state.pendingLength : 0;
    const auto kept = static_cast<std::size_t>(BitCount(b.keep));
    if (outLength - written < run + pending + kept) return false;
    const bool fast = block.direct && outLength - written >= run + pending + kept + kWriteSlack;
    unsigned char* o = out + written;
    if (fast && b.dropped == 0 && BitCount(b.starts) <= 6) {
      // Few escapes: copy the runs between them whole; the last run waits for the next,
      // but for white space at the block's end, which waits for what follows it.
      if (b.settles) {
        // White space held back is written before anything of this block: nothing of
        // the blocks before waits (`done` is `base`).
        if (b.pendingKept) {
          Isa::CopyRun(o, in + state.pendingStart, state.pendingLength);
          o += state.pendingLength;
        }
        state.pendingLength = 0;
      }
      Mask left = b.starts;
      while (left != 0) {
        const auto j = static_cast<std::size_t>(LowestBit(left));
        left &= left - 1;
        const std::size_t at = base + j;
        Isa::CopyRun(o, in + done, at - done);
        o += at - done;
        // A soft break's value is written too, and overwritten by the next write.
        *o = static_cast<unsigned char>(kHexDigits.value[in[at + 1]] << 4 | kHexDigits.value[in[at + 2]]);
        o += b.escapes >> j & 1;
        done = at + 2 + (b.takesTwo >> j & 1);
      }
      if (b.trailing) {
        const std::size_t at = base + static_cast<std::size_t>(b.trailingStart);
        Isa::CopyRun(o, in + done, at - done);
        o += at - done;
        if (state.pendingLength == 0) state.pendingStart = at;
        state.pendingLength += kBlock - static_cast<std::size_t>(b.trailingStart);
        done = base + kBlock;
      }
    } else {
      // Escapes close together, or white space to drop: pack the block by shuffles.
      if (fast) {
        Isa::CopyRun(o, in + done, run);
      } else {
        std::memcpy(o, in + done, run);
      }
      o += run;
      if (pending != 0) {
        if (fast) {
          Isa::CopyRun(o, in + state.pendingStart, pending);
        } else {
          std::memcpy(o, in + state.pendingStart, pending);
        }
        o += pending;
      }
      if (b.settles) state.pendingLength = 0;
      if (fast && b.keep == ~Mask{0} && b.escapes == 0) {
        Isa::CopyRun(o, block.bytes, kBlock);  // nothing to drop or to decode
      } else if (fast) {
        Isa::CompactBlock(block.bytes, b.keep, o);
      } else {
        Isa::CompactBlock(block.bytes, b.keep, staged);
        std::memcpy(o, staged, kept);
      }
      o += kept;
      if (b.trailing) {
        if (state.pendingLength == 0) state.pendingStart = base + static_cast<std::size_t>(b.trailingStart);
        state.pendingLength += kBlock - static_cast<std::size_t>(b.trailingStart);
      }
      // Past the block and the bytes of the next that its last escape takes.
      done = base + block.count + static_cast<std::size_t>(BitCount(state.taken));
      if (done > length) done = length;
    }
    written = static_cast<std::size_t>(o - out);
    return true;
  };
  std::size_t base = 0;
  for (; length - base >= kBlock + kReadSlack; base += kBlock) {
    if (!step(base, BlockBytes{in + base, kBlock, true}, false)) return false;
  }
  for (; base < length; base += kBlock) {
    if (!step(base, ReadBlock(in, length, base, 0, padded), length - base <= kBlock)) return false;
  }
  if (outLength - written != length - done) return false;
  std::memcpy(out + written, in + done, length - done);
  return true;
}

}  // namespace codecs::qpmasks

#undef TEXTCODECS_QP_DRIVER
