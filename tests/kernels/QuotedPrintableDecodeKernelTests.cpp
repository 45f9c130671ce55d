// The quoted-printable decoding kernel against the scalar walk: measured length and
// filled bytes equal, the input ending right before a page that cannot be read and the
// output right before one that cannot be written, and a fill into one byte less or one
// more gives false. The kernel takes 64-byte blocks whole when every "=" in them is a
// 3-byte escape or soft break and no white space ends a line, and hands the rest to the
// scalar rules; these cases put the bytes that decide it at every place of a block, and
// runs of white space across many blocks. The AVX2 kernel also tests and counts 2 KiB
// chunks of blocks at once, and goes block by block through a chunk that has an
// irregular block: the same bytes stand at chunk edges, and long inputs mix the two.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/kernels/KernelSets.h"
#include "tests/kernels/QuotedPrintablePasses.h"

namespace {

using codecs::InstructionSet;
using qptest::RandomOver;

std::uint64_t (*GuessOf(InstructionSet set))(codecs::ByteSpan) {
  switch (set) {
#if defined(__x86_64__)
    case InstructionSet::kAvx2:
      return codecs::avx2::GuessQuotedPrintableDecodedLength;
#endif
#if defined(__aarch64__)
    case InstructionSet::kNeon:
      return codecs::neon::GuessQuotedPrintableDecodedLength;
#endif
    default:
      return codecs::scalar::GuessQuotedPrintableDecodedLength;
  }
}

class QuotedPrintableDecodeKernelTest : public testing::TestWithParam<InstructionSet> {
 protected:
  void Check(const std::string& input) {
    qptest::ExpectSameAsScalar(qptest::DecoderOf(InstructionSet::kScalar), qptest::DecoderOf(GetParam()), input);
  }
  // The kernel's guess at the decoded length is the scalar code's, the input ending
  // right before a page that cannot be read.
  void CheckGuess(const std::string& input) {
    const codecs::OutputSpan in = codectest::GuardedInputs().Tail(input.size());
    if (!input.empty()) std::memcpy(in.data(), input.data(), input.size());
    const codecs::ByteSpan span(in);
    ASSERT_EQ(GuessOf(GetParam())(span), codecs::scalar::GuessQuotedPrintableDecodedLength(span))
        << testing::PrintToString(input);
  }
};

// Words and spaces, CR LF line ends, one byte in 50 from 0x80 up: encoded, about one
// escape in 30 bytes and a soft break in most lines, as mail is.
std::string MailPart(std::size_t length, std::mt19937& random) {
  std::string plain;
  while (plain.size() < length) {
    const unsigned r = random() % 100;
    plain += r < 2 ? static_cast<char>(0x80 + random() % 128) : r < 16 ? ' ' : r < 18 ? '.' : 'a' + random() % 26;
    if (random() % 70 == 0) plain += "\r\n";
  }
  return qptest::ScalarEncoding(plain);
}

TEST_P(QuotedPrintableDecodeKernelTest, EveryLengthOfManyShapes) {
  std::mt19937 random(11);
  for (std::size_t length = 0; length <= 300; ++length) {
    const std::string escapes = [&] {
      std::string s;
      while (s.size() < length) s += "=4a";
      return s.substr(0, length);
    }();
    for (const std::string& input : {std::string(length, 'a'), escapes, RandomOver("=0A9fFg\r\n \tx", length, random),
                                     RandomOver("=A\r\n", length, random), MailPart(length, random).substr(0, length),
                                     RandomOver(std::string("\0\x80\xff=\r\n \t", 9), length, random)}) {
      Check(input);
      if (HasFatalFailure()) return;
    }
  }
}

// The size of the chunks the AVX2 kernel takes whole.
constexpr std::size_t kChunk = 2048;

// Pieces whose decoding looks at their neighbours.
const std::vector<std::string> kPieces = {"=",       "=4",    "=41",      "=4g",    "=g4",       "=\r\n", "=\r",
                                          "=\n",     "=\r=",  "=\n=41",   "==41",   "=4=",       "= 4",   "=4 ",
                                          "= \r\n",  " \r\n", "\t\n",     " \r",    "\r",        "\n",    "\n\r",
                                          "  =\r\n", " =41",  "=41 \r\n", "=\r\n ", "=\r\n\r\n", "a \t",  "\r\n \r\n"};

// Regular escapes and soft breaks with words between, as an encoder writes them.
std::string RegularText(std::size_t length) {
  std::string s;
  while (s.size() < length) s += "ab=C3=A9cd=2E ef=\r\nxy";
  return s.substr(0, length);
}

// A piece at every position of the first four blocks, amid plain text and amid regular
// escapes and soft breaks.
TEST_P(QuotedPrintableDecodeKernelTest, PiecesAtEveryPositionOfABlock) {
  const std::string regular = RegularText(400);
  for (const std::string& filler : {std::string(400, 'a'), regular}) {
    for (std::size_t at = 0; at < 4 * 64; ++at) {
      for (const std::string& piece : kPieces) {
        std::string s = filler;
        s.replace(at, piece.size(), piece);
        Check(s);
        Check(s.substr(0, at + piece.size()));  // the piece at the end of the input
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The guess counts each "=" and each "=" before a CR by blocks, the CR after a block's
// last byte taken from the next: "=", CR and "=" CR at every place of the first blocks
// of every length up to three blocks, and after an "=" or not at the input's end; and
// long runs of them.
TEST_P(QuotedPrintableDecodeKernelTest, GuessCountsEqualsAndSoftBreaksAtEveryPlace) {
  if (GetParam() == InstructionSet::kScalar) GTEST_SKIP() << "the scalar guess is what the kernels' are held to";
  std::mt19937 random(17);
  for (std::size_t length = 0; length <= 3 * 64 + 2; ++length) {
    const std::string filler = RegularText(length);
    for (std::size_t at = 0; at < length; ++at) {
      for (const char* piece : {"=", "\r", "=\r", "=\r\n", "a"}) {
        std::string s = filler;
        s.replace(at, std::min(std::strlen(piece), length - at), piece, std::min(std::strlen(piece), length - at));
        CheckGuess(s);
        s[random() % length] = '=';
        CheckGuess(s);
        if (HasFatalFailure()) return;
      }
    }
  }
  for (const std::size_t length : {1000, 4095, 4096, 4097}) {
    CheckGuess(RegularText(length));
    CheckGuess(RandomOver("=\ra", length, random));
  }
  // Three bytes in four an "=", or every other one before a CR, over more blocks than
  // a byte can count, plain text after them for the guess to hold.
  std::string equals;
  std::string softBreaks;
  while (equals.size() < 90 * 64) equals += "===a";
  while (softBreaks.size() < 130 * 64) softBreaks += "=\r";
  CheckGuess(equals + std::string(60 * 64, 'a'));
  CheckGuess(softBreaks + "ab");
}

// A piece at every position of the last block before a chunk edge and the first after
// it, and inside a chunk, amid plain text and amid regular text: the chunk before the
// edge is judged with the bytes after it.
TEST_P(QuotedPrintableDecodeKernelTest, PiecesAtChunkEdges) {
  std::vector<std::size_t> positions = {100, kChunk + 1000};
  for (std::size_t at = kChunk - 66; at < kChunk + 66; ++at) positions.push_back(at);
  const std::size_t length = 3 * kChunk + 200;
  // Also with the first block after the edge irregular, so that a walk takes over from
  // the bytes the chunk before leaves.
  std::string irregularAfterEdge = RegularText(length);
  irregularAfterEdge.replace(kChunk + 40, 3, " \r\n");
  for (const std::string& filler : {std::string(length, 'a'), RegularText(length), irregularAfterEdge}) {
    for (const std::size_t at : positions) {
      for (const std::string& piece : kPieces) {
        std::string s = filler;
        s.replace(at, piece.size(), piece);
        Check(s);
        Check(s.substr(0, kChunk + 200 + at));  // the piece in the last chunk the input has room for
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Spaces with a tab now and then.
std::string WhiteRun(std::size_t n) {
  std::string s(n, ' ');
  for (std::size_t i = 3; i < n; i += 7) s[i] = '\t';
  return s;
}

// White space that a line end, the end of the input or some other byte ends, after
// runs of every length across block ends, and after an escape that takes some of it.
TEST_P(QuotedPrintableDecodeKernelTest, WhiteSpaceRunsAcrossBlocks) {
  const std::vector<std::string> before = {"", "x", "=41", "=", "=4", "=\r\n"};
  const std::vector<std::string> after = {"\r\n", "\n", "\r", "x", "=41", "=\r\n", ""};
  for (const std::size_t start : {0, 1, 60, 62, 63, 64, 100}) {
    for (std::size_t run = 1; run <= 200; run += run < 70 ? 1 : 13) {
      for (const std::string& b : before) {
        for (const std::string& a : after) {
          std::string s = std::string(start, 'p') + b + WhiteRun(run) + a;
          Check(s);
          Check(s + std::string(300, 'q'));
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// The same, ending or starting at a chunk edge, after and before regular text.
TEST_P(QuotedPrintableDecodeKernelTest, WhiteSpaceRunsAcrossChunks) {
  const std::vector<std::string> before = {"", "=41", "=", "=4", "=\r\n"};
  const std::vector<std::string> after = {"\r\n", "\n", "\r", "x", "=41", ""};
  for (const std::size_t start : {kChunk - 70, kChunk - 3, kChunk - 1, kChunk, kChunk + 1}) {
    for (const std::size_t run : {1, 2, 3, 63, 64, 65, 130}) {
      for (const std::string& b : before) {
        for (const std::string& a : after) {
          std::string s = RegularText(start) + b + WhiteRun(run) + a;
          Check(s);
          Check(s + RegularText(2 * kChunk));
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Regular text with an irregular piece now and then, so that chunks taken whole and
// chunks taken block by block follow each other in every order.
TEST_P(QuotedPrintableDecodeKernelTest, LongInputsMixingRegularAndIrregularChunks) {
  std::mt19937 random(13);
  for (int input = 0; input < 6; ++input) {
    std::string s = input % 2 == 0 ? MailPart(150000, random) : RegularText(150000);
    for (std::size_t at = random() % 3000; at + 8 < s.size(); at += 500 + random() % (input < 2 ? 6000 : 2500)) {
      const std::string& piece = kPieces[random() % kPieces.size()];
      s.replace(at, piece.size(), piece);
    }
    Check(s);
    Check(s.substr(random() % 64));
    if (HasFatalFailure()) return;
  }
}

TEST_P(QuotedPrintableDecodeKernelTest, LongInputs) {
  std::mt19937 random(12);
  const std::vector<std::string> inputs = {
      MailPart(200000, random),
      RandomOver("abc=0123456789ABCDEFabcdef\r\n \t", 100000, random),
      RandomOver("=\r\n \t", 50000, random),
      std::string(70000, ' ') + "\r\n" + std::string(70000, '\t') + "x" + std::string(5000, ' '),
      // As many escapes and soft breaks as a chunk can hold, and a soft break at the
      // same place of every 32-byte step.
      [] {
        std::string s;
        while (s.size() < 90000) s += "=4a";
        return s;
      }(),
      [] {
        std::string s;
        while (s.size() < 90000) s += "=\r\n";
        return s;
      }(),
      [] {
        std::string s;
        while (s.size() < 90000) s += "=\r\n" + std::string(29, 'x');
        return s;
      }(),
  };
  for (const std::string& input : inputs) {
    for (std::size_t offset = 0; offset < 4; ++offset) {
      Check(input.substr(offset));
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, QuotedPrintableDecodeKernelTest, testing::ValuesIn(RunnableInstructionSets()),
                         [](const testing::TestParamInfo<InstructionSet>& info) {
                           return InstructionSetName(info.param);
                         });

}  // namespace
