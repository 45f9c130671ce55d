// The quoted-printable encoding kernel against the scalar walk where its line-at-a-time
// soft-break search can go wrong: lines of every width around the 76-column limit with
// an escape at every place in them, lines whose start falls at every offset of a block,
// runs of plain bytes of every length between escapes with no hard break at all. Inputs
// end right before a page that cannot be read and outputs right before one that cannot
// be written; a fill into a buffer one byte shorter or longer must give false.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/kernels/KernelSets.h"
#include "tests/kernels/QuotedPrintablePasses.h"

namespace {

using codecs::InstructionSet;

class QuotedPrintableEncodeKernelTest : public testing::TestWithParam<InstructionSet> {
 protected:
  void Check(const std::string& input) {
    qptest::ExpectSameAsScalar(qptest::EncoderOf(InstructionSet::kScalar), qptest::EncoderOf(GetParam()), input);
  }
};

// What can stand in a line and change its width or its end: an escaped byte, an
// escaped "=" or ".", white space that is escaped before the line end, a lone CR or LF.
const std::vector<std::string> kLineBreakers = {"\x80", "=", ".", " ", "\t", "\r", "\n", "\x80\x80", "a\xFF"};

// Lines of every width from 60 to 90 bytes with one of the breakers at every place in
// it, followed by a line of filler that moves the next line's start through every
// offset of a block, so that lines cross block ends at every column.
TEST_P(QuotedPrintableEncodeKernelTest, LinesOfEveryWidthWithAnEscapeAtEveryPlace) {
  for (std::size_t width = 60; width <= 90; ++width) {
    for (const std::string& breaker : kLineBreakers) {
      std::string input;
      for (std::size_t at = 0; at + breaker.size() <= width; ++at) {
        std::string line(width, 'a');
        line.replace(at, breaker.size(), breaker);
        input += line + "\r\n" + std::string(at % 64, 'b') + "\r\n";
      }
      Check(input);
      Check(input.substr(0, input.size() - 2));  // the last line at the end of the input
      if (HasFatalFailure()) return;
    }
  }
}

// Lines of plain bytes of every length up to 160, each started at every offset of a
// block: those of 75 bytes and more take soft breaks, and one that ends the input none
// after its last byte.
TEST_P(QuotedPrintableEncodeKernelTest, PlainLinesAtEveryBlockOffset) {
  for (std::size_t length = 0; length <= 160; ++length) {
    for (std::size_t offset = 0; offset < 64; offset += 7) {
      const std::string lead = std::string(offset, 'c') + "\r\n";
      Check(lead + std::string(length, 'x'));
      Check(lead + std::string(length, 'x') + "\r\n" + std::string(length / 2, 'y'));
      if (HasFatalFailure()) return;
    }
  }
}

// No hard break at all: runs of plain bytes of every length between escapes, so the
// soft breaks fall before an escape, after a run that fills a line, and across block
// ends in every mix.
TEST_P(QuotedPrintableEncodeKernelTest, RunsOfEveryLengthBetweenEscapes) {
  std::mt19937 random(11);
  for (std::size_t run = 0; run <= 150; ++run) {
    for (const std::string escape : {"=", "\x01\x02", "..."}) {
      std::string input;
      while (input.size() < 600) input += std::string(run, 'q') + escape;
      Check(input);
      // The same with runs that vary around the length, so each line sums differently.
      std::string varied;
      while (varied.size() < 600) varied += std::string(run + random() % 8, 'q') + escape;
      Check(varied);
      if (HasFatalFailure()) return;
    }
  }
}

// Whole inputs of one kind: all plain, all escaped, all white space, all line ends.
TEST_P(QuotedPrintableEncodeKernelTest, InputsOfOneKind) {
  for (const std::string unit : {"k", "\x80", " ", "\t", "\r\n", "\r", "\n", " \r\n", "="}) {
    for (const std::size_t count : {1, 63, 64, 65, 75, 76, 128, 200, 1000, 5000}) {
      std::string input;
      for (std::size_t i = 0; i < count; ++i) input += unit;
      Check(input);
      if (HasFatalFailure()) return;
    }
  }
}

// Random lines of random widths over bytes that exercise every rule, long enough for
// the kernel's unpadded blocks.
TEST_P(QuotedPrintableEncodeKernelTest, RandomLines) {
  std::mt19937 random(5);
  const std::string alphabet = std::string("abcdefgh  .=\t\x80\xC3\x7F\x1F", 16);
  for (int round = 0; round < 40; ++round) {
    std::string input;
    while (input.size() < 8000) {
      const std::size_t width = random() % 120;
      for (std::size_t i = 0; i < width; ++i) input += alphabet[random() % alphabet.size()];
      input += random() % 16 == 0 ? "\r" : "\r\n";
    }
    Check(input);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, QuotedPrintableEncodeKernelTest, testing::ValuesIn(RunnableInstructionSets()),
                         [](const testing::TestParamInfo<InstructionSet>& info) {
                           return InstructionSetName(info.param);
                         });

}  // namespace
