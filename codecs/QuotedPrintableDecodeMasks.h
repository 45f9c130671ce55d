// The instruction-set-independent half of the quoted-printable decoding kernels.
//
// The input goes by 64-byte blocks. The kernel of each instruction set classifies a
// block and says whether it is regular (below): then its decoded length is 64 less
// 2 for each "=" and 1 more for each soft break, and its bytes are written as whole
// 64-byte runs between its escapes, which a mask gives in order. Any other block, and
// the end of the input, goes through `Walk`, the rules of the scalar
// reference. Nothing is carried from block to block but the classes of the next: the
// cursor a walk starts from is read off the bytes before it (`CursorAfterRegular`).
// Inputs too short for the block loops are judged by the same rules where the kernel
// can class their last bytes in place (`ScanShort`), and so are the bytes the block
// loops leave at the end of a longer input, when nothing before them reaches into them.
//
// White space is written (or counted) when it is read, not held back: when a line end
// shows that it is to be dropped, the cursor steps back over it. `pending` is the
// length of the run of white space right before the cursor.
//
// Included only by the AVX2 and NEON kernel files; everything here has internal
// linkage (static, or templates over a kernel file's own type), so nothing compiled
// for AVX2 can stand in for code that runs on any x86-64 machine.
#pragma once

#if defined(__aarch64__)
#include <arm_acle.h>
#endif

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/HexDigits.h"
#include "codecs/QuotedPrintableMasks.h"
#include "codecs/Spans.h"

namespace codecs::qpdecode {

using qpmasks::kBlock;
using qpmasks::Mask;
// Bytes past a block that a regular block may read, the ones its relations look at
// and a whole 64-byte run copied from any byte of the block, are the direct reads'
// slack.
using qpmasks::kReadSlack;
// Room a regular block needs in the output: its bytes, the two its last escape may
// take and the spill of a 64-byte run copy.
constexpr std::size_t kWriteRoom = 2 * kBlock + 2;

// A block is regular when every "=" in it starts an escape or a soft break of 3 bytes
// ("=XY", "=" CR LF), no "=" or white space is among the bytes an "=" takes, and no
// white space stands right before a line end, the next block's first byte included.
// In a regular block, then, an "=" followed by CR is a soft break and gives nothing;
// any other "=" gives one byte; every other byte is copied.
struct BlockMeasure {
  std::size_t removed;  // 2 for each "=", one more for each soft break
  bool irregular;
};
struct BlockScan {
  Mask starts;  // the "="
  bool irregular;
};

struct DecodeClasses {
  Mask equals = 0;
  Mask space = 0;  // space or tab
  Mask cr = 0;
  Mask lf = 0;
};

static inline bool IsSpace(unsigned char b) { return b == ' ' || b == '\t'; }
static inline bool IsLineEnd(unsigned char b) { return b == '\r' || b == '\n'; }

// The regular-block rules over the class masks of a block and of the next.
struct MaskScan {
  Mask soft;
  Mask irregular;
};
[[gnu::always_inline]] static inline MaskScan ScanMasks(const DecodeClasses& c, const DecodeClasses& next) {
  // A byte's neighbours: the bit of byte i + 1 (or i + 2) at bit i.
  const auto next1 = [](Mask here, Mask after) { return here >> 1 | after << 63; };
  const auto next2 = [](Mask here, Mask after) { return here >> 2 | after << 62; };
  const Mask held = c.equals | c.space;  // bytes no "=" may take
  const Mask heldAfter = next.equals | next.space;
  const Mask lineEnd1 = next1(c.cr | c.lf, next.cr | next.lf);
  MaskScan m;
  m.soft = c.equals & next1(c.cr, next.cr) & next2(c.lf, next.lf);
  m.irregular =
      (c.equals & (next1(held, heldAfter) | next2(held, heldAfter) | (lineEnd1 & ~m.soft))) | (c.space & lineEnd1);
  return m;
}

// The byte of each escape "=XY", indexed by the two bytes X | Y << 8 as a little-endian
// 16-bit load reads them: one load for the pair and one for its value.
constexpr std::size_t kPairs = std::size_t{1} << 16;
struct PairValues {
  std::uint8_t value[kPairs];
};
constexpr PairValues kPairValues = [] {
  PairValues t{};
  for (std::size_t pair = 0; pair < kPairs; ++pair) {
    t.value[pair] = static_cast<std::uint8_t>(kHexDigitValue[pair & 0xFF] << 4 | kHexDigitValue[pair >> 8]);
  }
  return t;
}();

static_assert(std::endian::native == std::endian::little, "the pair index is X | Y << 8");

static inline std::uint16_t DigitPair(const unsigned char* digits) {
  std::uint16_t pair;
  std::memcpy(&pair, digits, sizeof pair);
  return pair;
}

// The set bits of a mask from the lowest; AArch64 finds them by counting leading zeros
// of the mask reversed once, as it has no instruction that counts trailing zeros.
class BitWalk {
 public:
#if defined(__aarch64__)
  explicit BitWalk(Mask m) : reversed_(__rbitll(m)) {}
  bool Done() const { return reversed_ == 0; }
  std::size_t Next() {
    const auto bit = static_cast<std::size_t>(__builtin_clzll(reversed_));
    reversed_ &= ~(Mask{1} << 63 >> bit);
    return bit;
  }

 private:
  Mask reversed_;
#else
  explicit BitWalk(Mask m) : left_(m) {}
  bool Done() const { return left_ == 0; }
  std::size_t Next() {
    const auto bit = static_cast<std::size_t>(std::countr_zero(left_));
    left_ &= left_ - 1;
    return bit;
  }

 private:
  Mask left_;
#endif
};

// Where decoding stands: the next byte no escape has taken, and the white space written
// right before it whose fate a line end or the end of the input decides.
struct Cursor {
  std::size_t pos = 0;
  std::size_t pending = 0;
};

// The cursor at `base`, a block boundary, when the blocks from `floor` (where the last
// walk left off, a block boundary at least a block before) up to `base` were regular:
// an "=" among the two bytes before `base` takes bytes of this block, and white space
// right before `base` is pending.
static inline Cursor CursorAfterRegular(const unsigned char* in, std::size_t base, const Cursor& floor) {
  if (base == floor.pos) return floor;
  if (in[base - 1] == '=') return {base + 2, 0};
  if (in[base - 2] == '=') return {base + 1, 0};
  std::size_t k = base;
  while (k > floor.pos && IsSpace(in[k - 1])) --k;
  return {base, base - k + (k == floor.pos ? floor.pending : 0)};
}

// The scalar rules from `cursor.pos` until `end`; an escape may take bytes past `end`.
// `sink` gets Put(byte) for each byte written, PutRun(bytes, n) for a run copied as it
// is, and Drop(n) to take back the last n. The kernel finds where each run ends
// (`Isa::CopiedRunEnd(in, pos, end)`: the first "=", CR or LF, or `end`).
// State goes in and out by value, so that the block loops keep it in registers.
template <class Isa, class Sink>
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
    } else {
      if (IsLineEnd(b)) {
        sink.Drop(pending);
        pending = 0;
      }
      // The bytes after it up to the next "=" or line end go with it, white space
      // included: what of it ends the run is pending.
      const std::size_t run = Isa::CopiedRunEnd(in, pos + 1, end);
      std::size_t kept = run;
      while (kept > pos && IsSpace(in[kept - 1])) --kept;
      pending = (kept == pos ? pending : 0) + (run - kept);
      sink.PutRun(in + pos, run - pos);
      pos = run;
    }
  }
  return {pos, pending};
}

struct Counter {
  std::uint64_t count = 0;
  void Put(unsigned char) { ++count; }
  void PutRun(const unsigned char*, std::size_t n) { count += n; }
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
  // A run of n >= 1 bytes, in moves of 16, 8 or 4 bytes, the last of them overlapping
  // the one before: the runs a walk copies are short, and a call to memcpy costs more.
  void PutRun(const unsigned char* bytes, std::size_t n) {
    if (at > size || n > size - at) {
      for (std::size_t i = 0; i < n; ++i) Put(bytes[i]);
      return;
    }
    unsigned char* to = out + at;
    at += n;
    if (n >= 16) {
      for (std::size_t k = 0; k + 16 < n; k += 16) std::memcpy(to + k, bytes + k, 16);
      std::memcpy(to + n - 16, bytes + n - 16, 16);
    } else if (n >= 8) {
      MoveTwice<8>(to, bytes, n);
    } else if (n >= 4) {
      MoveTwice<4>(to, bytes, n);
    } else {
      const unsigned char first = bytes[0], middle = bytes[n / 2], last = bytes[n - 1];
      to[0] = first;
      to[n / 2] = middle;
      to[n - 1] = last;
    }
  }
  template <std::size_t kSize>
  static void MoveTwice(unsigned char* to, const unsigned char* from, std::size_t n) {
    unsigned char head[kSize], tail[kSize];
    std::memcpy(head, from, kSize);
    std::memcpy(tail, from + n - kSize, kSize);
    std::memcpy(to, head, kSize);
    std::memcpy(to + n - kSize, tail, kSize);
  }
  void Drop(std::size_t n) { at -= n; }
};

// The cursor a walk starting at `base` begins from.
static inline Cursor CursorAt(const unsigned char* in, std::size_t base, const Cursor& floor) {
  return floor.pos >= base ? floor : CursorAfterRegular(in, base, floor);
}

// Whether the bytes from `base` on, after a regular block or the walk that left
// `floor`, stand on their own: no escape takes their first bytes and no white space
// waits for them. Then the last bytes of an input can go as a short input.
[[gnu::always_inline]] static inline bool StartsAfresh(const unsigned char* in, std::size_t base, const Cursor& floor) {
  const Cursor cursor = CursorAt(in, base, floor);
  return base > 0 && cursor.pos == base && cursor.pending == 0;
}

// GuessQuotedPrintableDecodedLength from the "=" a kernel counted in an input of 16
// bytes or more and the "=" among them before a CR, by the scalar code's rules.
[[gnu::always_inline]] static inline std::uint64_t GuessFromCounts(const unsigned char* in, std::size_t length,
                                                                   std::uint64_t equals, std::uint64_t softBreaks) {
  if (in[length - 1] == '=' || in[length - 2] == '=') return kNoGuess;
  const std::uint64_t removed = 2 * equals + softBreaks;
  return removed <= length ? length - removed : kNoGuess;
}

// Whether the block at `base` must be walked, whatever its own bytes, after the walk
// that left `floor`: that walk ended inside it, or left white space that waits for a
// line end here.
static inline bool WalkAnyway(const unsigned char* in, std::size_t base, const Cursor& floor) {
  return floor.pos > base || (floor.pos == base && floor.pending != 0 && IsLineEnd(in[base]));
}

// Inputs too short for the block loops, most values a caller decodes one at a time,
// go by the block rules too when the kernel can class their bytes without a read past
// the end (`Isa::ClassifyEnd(in, length, base)`: the bytes from `base` on, the rest of
// the block classed as CR; `Isa::PastEnd()`, a block of CRs): to white space before it,
// a CR reads as the end of the input does, and either makes the block irregular. Then a
// regular input's length follows from its masks, and its fill copies the runs between
// its "=" exactly. An "=" among the last two bytes would take a CR where the end gives
// it nothing, so those inputs, and any with an irregular block, are walked.
constexpr std::size_t kShortBlocks = (kBlock + kReadSlack + kBlock - 1) / kBlock;

template <class Isa>
concept ClassifiesEnds = requires(const unsigned char* p) {
  Isa::ClassifyEnd(p, std::size_t{0}, std::size_t{0});
  Isa::PastEnd();
  Isa::kShortFrom;
};

// What the blocks of a short input remove (the measuring pass) or the "=" of each (the
// filling pass), or false when the block rules cannot take it.
struct ShortScan {
  std::size_t blocks;
  std::size_t removed;
  Mask starts[kShortBlocks];
};
template <class Isa, bool kFill>
[[gnu::always_inline]] static inline bool ScanShort(const unsigned char* in, std::size_t length, ShortScan& s) {
  if (length < Isa::kShortFrom || length >= kBlock + kReadSlack || in[length - 1] == '=' || in[length - 2] == '=') {
    return false;
  }
  s.blocks = (length + kBlock - 1) / kBlock;
  s.removed = 0;
  const auto classesOf = [&](std::size_t b) __attribute__((always_inline)) {
    if (kBlock * (b + 1) <= length) return Isa::Classify(in + kBlock * b);
    return kBlock * b < length ? Isa::ClassifyEnd(in, length, kBlock * b) : Isa::PastEnd();
  };
  auto here = classesOf(0);
  for (std::size_t b = 0; b < s.blocks; ++b) {
    const auto next = classesOf(b + 1);
    if constexpr (kFill) {
      const BlockScan scan = Isa::Scan(here, next);
      if (scan.irregular) return false;
      s.starts[b] = scan.starts;
    } else {
      const BlockMeasure m = Isa::Measure(here, next);
      if (m.irregular) return false;
      s.removed += m.removed;
    }
    here = next;
  }
  return true;
}

// The two passes over a short input; each gives false (in `taken` for the fill) when
// the block rules cannot take the input. Out of line, so that the block loops are
// compiled as they are without them; but compiled for AVX2, inlined into the kernel's
// entries, as no function outside the kernel's namespace may hold AVX2 code.
#if defined(__AVX2__)
#define TEXTCODECS_QP_DECODE_SHORT [[gnu::always_inline]] static inline
#else
#define TEXTCODECS_QP_DECODE_SHORT [[gnu::noinline]] static
#endif

template <class Isa>
TEXTCODECS_QP_DECODE_SHORT bool DecodedLengthOfShort(const unsigned char* in, std::size_t length,
                                                     std::uint64_t& count) {
  ShortScan s;
  if (!ScanShort<Isa, false>(in, length, s)) return false;
  count = length - s.removed;
  return true;
}

// Each run before an "=" copied exactly, then the escape's value; no "=" stands within
// two bytes of the end.
template <class Isa>
TEXTCODECS_QP_DECODE_SHORT bool DecodeShort(const unsigned char* in, std::size_t length, unsigned char* out,
                                            std::size_t outLength, bool& taken) {
  ShortScan s;
  taken = ScanShort<Isa, true>(in, length, s);
  if (!taken) return false;
  BoundedWriter writer{out, outLength, 0};
  std::size_t from = 0;
  for (std::size_t b = 0; b < s.blocks; ++b) {
    for (BitWalk starts(s.starts[b]); !starts.Done();) {
      const std::size_t at = kBlock * b + starts.Next();
      if (at > from) writer.PutRun(in + from, at - from);
      if (in[at + 1] != '\r') writer.Put(HexPairValue(in[at + 1], in[at + 2]));
      from = at + 3;
    }
  }
  if (length > from) writer.PutRun(in + from, length - from);
  return writer.at == outLength;
}

// `Isa` classifies a block (`Isa::Classify(p)`, 64 bytes at p) and judges it with the
// classes of the next block at hand (`Isa::Measure(here, next)`, `Isa::Scan(here,
// next)`); each block is classified once, as the next block of the one before. The
// measuring pass runs over groups of blocks first: a kernel's whole chunks of
// `Isa::kChunk` bytes (`Isa::MeasureChunk(p)`, straight from the bytes), or else groups
// of 8 blocks whose measures it tallies (`Isa::Tally`, `Add`, `Settle`).
template <class Isa>
[[gnu::always_inline]] static inline std::uint64_t DecodedLength(const unsigned char* in, std::size_t length) {
  if constexpr (ClassifiesEnds<Isa>) {
    std::uint64_t count = 0;
    if (length < kBlock + kReadSlack && DecodedLengthOfShort<Isa>(in, length, count)) return count;
  }
  // A regular block adds its 64 bytes less what its "=" remove, counting the bytes an
  // "=" at its end takes from the next block as the next block's. A walk counts what it
  // decodes exactly, from the byte the escapes before leave it.
  std::uint64_t count = 0;
  Cursor floor;
  const auto walk = [&](std::size_t base, std::size_t end) {
    Cursor cursor = CursorAt(in, base, floor);
    Counter counter{count + (floor.pos >= base ? 0 : cursor.pos - base)};
    floor = Walk<Isa>(in, length, end, cursor, counter);
    count = counter.count;
  };
  std::size_t base = 0;
  if (length >= kBlock + kReadSlack) {
    bool mustWalk = false;
    // One block, judged alone.
    const auto block = [&](const typename Isa::Classes& classes, const typename Isa::Classes& next) {
      const BlockMeasure m = Isa::Measure(classes, next);
      if (m.irregular || mustWalk) {
        walk(base, base + kBlock);
        mustWalk = WalkAnyway(in, base + kBlock, floor);
      } else {
        count += kBlock - m.removed;
      }
      base += kBlock;
    };
    // `blocks` blocks from `base`, the first of them classed `here`, each judged alone;
    // gives the classes of the block after them.
    const auto judge = [&](typename Isa::Classes here, std::size_t blocks) __attribute__((always_inline)) {
      for (; blocks > 0; --blocks) {
        const auto next = Isa::Classify(in + base + kBlock);
        block(here, next);
        here = next;
      }
      return here;
    };
    if constexpr (requires { Isa::kChunk; }) {
      // Chunks of blocks tested and measured whole by the kernel, judged a block at a
      // time when one of them is irregular or follows a walk, as are the blocks after
      // the last chunk.
      while (length - base >= kBlock + kReadSlack) {
        const bool wholeChunk = length - base >= Isa::kChunk + kReadSlack;
        if (wholeChunk && !mustWalk) {
          const BlockMeasure m = Isa::MeasureChunk(in + base);
          if (!m.irregular) {
            count += Isa::kChunk - m.removed;
            base += Isa::kChunk;
            continue;
          }
        }
        const std::size_t blocks = wholeChunk ? Isa::kChunk / kBlock : (length - kReadSlack - base) / kBlock;
        judge(Isa::Classify(in + base), blocks);
      }
    } else {
      auto here = Isa::Classify(in);
      // Groups of blocks tallied together, judged again a block at a time when one of
      // them is irregular or follows a walk.
      constexpr std::size_t kGroup = 8;
      while (length - base >= kGroup * kBlock + kReadSlack) {
        const auto first = here;
        typename Isa::Tally tally{};
        for (std::size_t k = 0; k < kGroup; ++k) {
          const auto next = Isa::Classify(in + base + (k + 1) * kBlock);
          Isa::Add(tally, here, next);
          here = next;
        }
        const BlockMeasure m = Isa::Settle(tally);
        if (!m.irregular && !mustWalk) {
          count += kGroup * kBlock - m.removed;
          base += kGroup * kBlock;
          continue;
        }
        judge(first, kGroup);
      }
      judge(here, (length - kReadSlack - base) / kBlock);
    }
  }
  if constexpr (ClassifiesEnds<Isa>) {
    // The last bytes as a short input of their own, when nothing before them reaches
    // into them.
    std::uint64_t last = 0;
    if (StartsAfresh(in, base, floor) && DecodedLengthOfShort<Isa>(in + base, length - base, last)) {
      return count + last;
    }
  }
  walk(base, length);
  return count - floor.pending;
}

// How many escapes of a regular block the filling pass writes without a branch, before
// it loops over the rest: the end of that loop, which the number of escapes decides,
// is the branch most often mispredicted, while a turn past the last escape costs a
// 64-byte copy for nothing. A kernel sets `kBranchFreeTurns`; none when it does not.
template <class Isa>
constexpr int BranchFreeTurns() {
  if constexpr (requires { Isa::kBranchFreeTurns; }) {
    return Isa::kBranchFreeTurns;
  } else {
    return 0;
  }
}

template <class Isa>
[[gnu::always_inline]] static inline bool Decode(const unsigned char* in, std::size_t length, unsigned char* out,
                                                 std::size_t outLength) {
  if constexpr (ClassifiesEnds<Isa>) {
    if (length < kBlock + kReadSlack) {
      bool taken = false;
      const bool filled = DecodeShort<Isa>(in, length, out, outLength, taken);
      if (taken) return filled;
    }
  }
  Cursor floor;
  const unsigned char* src = in;  // the next input byte to write
  // A walk may leave `written` past the end of `out`, counting bytes it could not write.
  std::size_t written = 0;
  const auto walk = [&](std::size_t base, std::size_t end) {
    BoundedWriter writer{out, outLength, written};
    floor = Walk<Isa>(in, length, end, CursorAt(in, base, floor), writer);
    written = writer.at;
    src = in + floor.pos;
  };
  // Blocks go in runs that the input has room to read and `out` to write, as a block
  // writes at most kBlock + 2 bytes: no test in the loop waits for the writes.
  const std::size_t lastBase = length >= kBlock + kReadSlack ? length - (kBlock + kReadSlack) : 0;
  const std::size_t lastWritten = outLength >= kWriteRoom ? outLength - kWriteRoom : 0;
  std::size_t base = 0;
  if (length >= kBlock + kReadSlack && outLength >= kWriteRoom) {
    auto here = Isa::Classify(in);
    bool mustWalk = false;
    while (base <= lastBase && written <= lastWritten) {
      const std::size_t inputBlocks = (lastBase - base) / kBlock + 1;
      const std::size_t outputBlocks = (lastWritten - written) / (kBlock + 2) + 1;
      const std::size_t runEnd = base + kBlock * (inputBlocks < outputBlocks ? inputBlocks : outputBlocks);
      // Within the run, `o` stays inside `out`, walks included.
      unsigned char* o = out + written;
      const auto block = [&](const typename Isa::Classes& classes, const typename Isa::Classes& next)
          __attribute__((always_inline)) {
        const unsigned char* p = in + base;
        if (mustWalk || Isa::Scan(classes, next).irregular) {
          written = static_cast<std::size_t>(o - out);
          walk(base, base + kBlock);
          o = out + written;
          mustWalk = WalkAnyway(in, base + kBlock, floor);
          base += kBlock;
          return;
        }
        // The run before each "=" goes as one 64-byte copy, then the escape's value,
        // which a soft break leaves for the next write to cover.
        Mask left = Isa::Scan(classes, next).starts;
        const unsigned char* end = p + kBlock;
        for (int turn = 0; turn < BranchFreeTurns<Isa>(); ++turn) {
          // A spent turn takes the block's end for its "=": it copies the rest of the
          // block, and keeps the escape's value and the bytes after it out of the result.
          const std::uint64_t live = 0 - ((left | (0 - left)) >> 63);  // all ones, or 0
          const unsigned char* at = p + (left == 0 ? kBlock : static_cast<std::size_t>(std::countr_zero(left)));
          Isa::Copy64(o, src);
          o += at > src ? at - src : 0;
          const std::uint16_t pair = DigitPair(at + 1);
          *o = kPairValues.value[pair];
          o += live & (static_cast<unsigned char>(pair) != '\r' ? 1 : 0);
          const unsigned char* rest = src < end ? end : src;
          src = rest + ((at + 3 - rest) & static_cast<std::ptrdiff_t>(live));
          left &= left - 1;
        }
        for (BitWalk starts(left); !starts.Done();) {
          const unsigned char* at = p + starts.Next();
          Isa::Copy64(o, src);
          o += at - src;
          const std::uint16_t pair = DigitPair(at + 1);
          *o = kPairValues.value[pair];
          o += static_cast<unsigned char>(pair) != '\r' ? 1 : 0;
          src = at + 3;
        }
        // The rest of the block, nothing when its last escape took bytes of the next.
        Isa::Copy64(o, src);
        o += src < end ? end - src : 0;
        src = src < end ? end : src;
        base += kBlock;
      };
      // Two blocks to a turn, so that no copy hands one block's classes on to the next.
      while (runEnd - base >= 2 * kBlock) {
        const auto second = Isa::Classify(in + base + kBlock);
        block(here, second);
        here = Isa::Classify(in + base + kBlock);
        block(second, here);
      }
      if (base < runEnd) {
        const auto next = Isa::Classify(in + base + kBlock);
        block(here, next);
        here = next;
      }
      written = static_cast<std::size_t>(o - out);
    }
  }
  if constexpr (ClassifiesEnds<Isa>) {
    // The last bytes as a short input of their own, as the measuring pass takes them.
    if (StartsAfresh(in, base, floor) && written <= outLength) {
      assert(src == in + base && "the bytes before `base` are written, and none after");
      bool taken = false;
      const bool filled = DecodeShort<Isa>(in + base, length - base, out + written, outLength - written, taken);
      if (taken) return filled;
    }
  }
  walk(base, length);
  return written - floor.pending == outLength;
}

}  // namespace codecs::qpdecode
