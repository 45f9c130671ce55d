// Quoted-printable: printable ASCII other than "=" and "." passes through, CR LF is a
// hard line break, everything else becomes "=XX", and soft line breaks ("=" CR LF)
// keep every encoded line within 76 characters.

#include "codecs/QuotedPrintable.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "codecs/InstructionSet.h"
#include "codecs/QuotedPrintableRuns.h"
#include "codecs/Sinks.h"

namespace codecs {
namespace {

constexpr unsigned char kSoftBreak[] = {'=', '\r', '\n'};

// The last column at which an escape may begin; from column 68 on, a soft break
// comes first, so an escape never ends past column 70.
constexpr int kLastEscapeColumn = 67;
// A line of plain bytes is cut once it holds this many; the soft break's "=" makes 76.
constexpr int kFullLine = 75;

constexpr bool IsSpaceOrTab(unsigned char b) { return b == ' ' || b == '\t'; }
constexpr bool IsLineEnd(unsigned char b) { return b == '\r' || b == '\n'; }

// Bytes the encoder copies as they are wherever they stand. "." is escaped too, so a
// line can never begin with one that a mail transport would take for the end of data.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (std::size_t b = 0x21; b <= 0x7E; ++b) plain[b] = b != '=' && b != '.';
  return plain;
}();

// A byte that goes out as it is: plain, or white space that does not end a line.
bool CopiedAsIs(const unsigned char* in, std::size_t i, std::size_t length) {
  const unsigned char b = in[i];
  return kPlainBytes[b] || (IsSpaceOrTab(b) && i + 1 < length && !IsLineEnd(in[i + 1]));
}

template <typename Sink>
void EncodeQuotedPrintableWalk(ByteSpan input, Sink& sink) {
  const unsigned char* in = input.data();
  const std::size_t length = input.size();
  int column = 0;
  for (std::size_t i = 0; i < length;) {
    const unsigned char b = in[i];
    if (CopiedAsIs(in, i, length)) {
      // The whole run goes out in one piece, as far as the line has room.
      const std::size_t room = static_cast<std::size_t>(kFullLine - column);
      const std::size_t limit = length - i < room ? length : i + room;
      // Every byte up to the first that is neither printable nor white space is copied,
      // but for white space right before a line end or the input's end (never the byte
      // at i, which is copied).
      std::size_t end = qpruns::FirstStop(in, i + 1, limit, qpruns::EncoderStops);
      if (IsSpaceOrTab(in[end - 1]) && (end == length || IsLineEnd(in[end]))) --end;
      sink.Append(in + i, end - i);
      column += static_cast<int>(end - i);
      i = end;
    } else if (b == '\r' && i + 1 < length && in[i + 1] == '\n') {
      sink.Put('\r');
      sink.Put('\n');
      column = 0;
      i += 2;
    } else {
      if (column > kLastEscapeColumn) {
        sink.Append(kSoftBreak, sizeof kSoftBreak);
        column = 0;
      }
      sink.Escape('=', b);
      column += 3;
      i += 1;
    }
    if (column >= kFullLine && i < length) {
      sink.Append(kSoftBreak, sizeof kSoftBreak);
      column = 0;
    }
  }
}

// Spaces and tabs are held back until the next byte shows whether they end a line
// (dropped: a transport may have added them) or stand inside one (written).
template <typename Sink>
void DecodeQuotedPrintableWalk(ByteSpan input, Sink& sink) {
  const unsigned char* in = input.data();
  const std::size_t length = input.size();
  std::size_t pendingStart = 0;
  std::size_t pendingLength = 0;
  auto writePending = [&] {
    sink.Append(in + pendingStart, pendingLength);
    pendingLength = 0;
  };
  for (std::size_t i = 0; i < length;) {
    const unsigned char b = in[i];
    if (b == '=') {
      writePending();
      // A byte beyond the end reads as 0: neither a line end nor a hex digit.
      const unsigned char first = i + 1 < length ? in[i + 1] : 0;
      const unsigned char second = i + 2 < length ? in[i + 2] : 0;
      if (first == '\r' && second == '\n') {
        i += 3;
      } else if (IsLineEnd(first)) {
        i += 2;
      } else {
        sink.Put(HexPairValue(first, second));
        i += 3;
      }
    } else if (IsLineEnd(b)) {
      pendingLength = 0;
      sink.Put(b);
      i += 1;
    } else {
      // The run up to the next "=" or line end goes out whole, but for the white space
      // at its end, which waits.
      const std::size_t run = qpruns::CopiedRunEnd(in, i + 1, length);
      std::size_t kept = run;
      while (kept > i && IsSpaceOrTab(in[kept - 1])) --kept;
      if (kept > i) {
        writePending();
        sink.Append(in + i, kept - i);
        pendingStart = kept;
        pendingLength = 0;
      } else if (pendingLength == 0) {
        pendingStart = i;
      }
      pendingLength += run - kept;
      i = run;
    }
  }
}

constexpr auto kEncodeWalk = [](ByteSpan in, auto& sink) { EncodeQuotedPrintableWalk(in, sink); };
constexpr auto kDecodeWalk = [](ByteSpan in, auto& sink) { DecodeQuotedPrintableWalk(in, sink); };

}  // namespace

namespace scalar {

// Out of line, so that the dispatching entries below go straight on to a kernel with
// no frame of their own.
[[gnu::noinline]] std::uint64_t QuotedPrintableEncodedLength(ByteSpan in) { return MeasuredLength(in, kEncodeWalk); }
[[gnu::noinline]] bool EncodeQuotedPrintable(ByteSpan in, OutputSpan out) { return FillExactly(in, out, kEncodeWalk); }
[[gnu::noinline]] std::uint64_t QuotedPrintableDecodedLength(ByteSpan in) { return MeasuredLength(in, kDecodeWalk); }
[[gnu::noinline]] bool DecodeQuotedPrintable(ByteSpan in, OutputSpan out) { return FillExactly(in, out, kDecodeWalk); }

[[gnu::noinline]] std::uint64_t GuessQuotedPrintableDecodedLength(ByteSpan in) {
  const unsigned char* const p = in.data();
  const std::size_t n = in.size();
  if (n >= 1 && p[n - 1] == '=') return kNoGuess;
  if (n >= 2 && p[n - 2] == '=') return kNoGuess;
  std::uint64_t removed = 0;
  for (std::size_t at = 0; at < n; ++at) {
    if (p[at] == '=') removed += p[at + 1] == '\r' ? 3 : 2;  // the last two bytes hold no "="
  }
  return removed <= n ? n - removed : kNoGuess;
}

}  // namespace scalar

// The kernels of this build's instruction set, run when the machine has it.
namespace {
#if defined(__x86_64__)
namespace kernel = avx2;
bool RunKernel() { return ChosenInstructionSet() == InstructionSet::kAvx2; }
#elif defined(__aarch64__)
namespace kernel = neon;
bool RunKernel() { return ChosenInstructionSet() == InstructionSet::kNeon; }
#else
namespace kernel = scalar;
bool RunKernel() { return false; }
#endif
}  // namespace

std::uint64_t QuotedPrintableEncodedLength(ByteSpan in) {
  return RunKernel() ? kernel::QuotedPrintableEncodedLength(in) : scalar::QuotedPrintableEncodedLength(in);
}
bool EncodeQuotedPrintable(ByteSpan in, OutputSpan out) {
  return RunKernel() ? kernel::EncodeQuotedPrintable(in, out) : scalar::EncodeQuotedPrintable(in, out);
}
std::uint64_t QuotedPrintableDecodedLength(ByteSpan in) {
  return RunKernel() ? kernel::QuotedPrintableDecodedLength(in) : scalar::QuotedPrintableDecodedLength(in);
}
bool DecodeQuotedPrintable(ByteSpan in, OutputSpan out) {
  return RunKernel() ? kernel::DecodeQuotedPrintable(in, out) : scalar::DecodeQuotedPrintable(in, out);
}
std::uint64_t GuessQuotedPrintableDecodedLength(ByteSpan in) {
  return RunKernel() ? kernel::GuessQuotedPrintableDecodedLength(in) : scalar::GuessQuotedPrintableDecodedLength(in);
}

}  // namespace codecs
