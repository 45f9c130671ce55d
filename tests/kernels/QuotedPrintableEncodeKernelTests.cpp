// The quoted-printable encoding kernel, and each driver of a kernel on its own,
// against the scalar walk where the soft-break arithmetic can go wrong: lines of every
// width from 60 to 140 with an escape at every place in them, lines whose start falls
// at every offset of a block, lines of 75 bytes before a line end, white space before
// every kind of line end, lines on either side of the encoded length up to which one
// soft break is enough, long lines and binary data started at every offset of the
// kernels' chunks, runs of plain bytes of every length between escapes with no hard
// break at all. Inputs end right before a page that cannot be read and outputs right
// before one that cannot be written; a fill into a buffer one byte shorter or longer
// must give false.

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

class QuotedPrintableEncodeKernelTest : public testing::TestWithParam<qptest::NamedEncoder> {
 protected:
  void Check(const std::string& input) {
    qptest::ExpectSameAsScalar(qptest::EncoderOf(InstructionSet::kScalar), GetParam().pass, input);
  }
};

// What can stand in a line and change its width or its end: an escaped byte, an
// escaped "=" or ".", white space that is escaped before the line end, a lone CR or LF.
const std::vector<std::string> kLineBreakers = {"\x80", "=", ".", " ", "\t", "\r", "\n", "\x80\x80", "a\xFF"};

// Lines of every width from 60 to 140 bytes with one of the breakers at every place in
// it, followed by a line of filler that moves the next line's start through every
// offset of a block, so that lines cross block ends at every column.
TEST_P(QuotedPrintableEncodeKernelTest, LinesOfEveryWidthWithAnEscapeAtEveryPlace) {
  for (std::size_t width = 60; width <= 140; ++width) {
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

// The same lines, each the last of the input, where no soft break follows the last
// byte: one of 75 characters takes a break only if its last escape began too late.
TEST_P(QuotedPrintableEncodeKernelTest, LastLinesOfEveryWidthWithAnEscapeAtEveryPlace) {
  for (std::size_t width = 60; width <= 80; ++width) {
    for (const std::string& breaker : kLineBreakers) {
      for (std::size_t at = 0; at + breaker.size() <= width; ++at) {
        std::string line(width, 'a');
        line.replace(at, breaker.size(), breaker);
        Check(std::string(at % 64, 'b') + "\r\n" + line);
        if (HasFatalFailure()) return;
      }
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

// Lines of 74 to 76 bytes, whose last byte is plain, escaped or white space, before
// each kind of line end and at the input's end: a line of 75 plain bytes takes a soft
// break before a line end and none at the end of the input.
TEST_P(QuotedPrintableEncodeKernelTest, FullLinesBeforeEveryLineEnd) {
  for (std::size_t width = 74; width <= 76; ++width) {
    for (const std::string last : {"a", "\x80", " "}) {
      for (const std::string end : {"\r\n", "\r", "\n", "\r\n\r\n", ""}) {
        const std::string line = std::string(width - 1, 'a') + last + end;
        for (std::size_t offset = 0; offset < 64; ++offset) {
          Check(std::string(offset, 'b') + "\r\n" + line);
          Check(std::string(offset, 'b') + "\r\n" + line + line + line);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Runs of spaces and tabs that end lines of every width up to 140, before each kind of
// line end and at the input's end, so the escaped white space stands at every column.
TEST_P(QuotedPrintableEncodeKernelTest, WhiteSpaceBeforeLineEndsAtEveryColumn) {
  for (const std::string blank : {" ", "\t", " \t ", "\t\t\t\t"}) {
    for (const std::string end : {"\r\n", "\r", "\n", ""}) {
      std::string input;
      for (std::size_t width = blank.size(); width <= 140; ++width) {
        input += std::string(width - blank.size(), 'w') + blank + end;
        Check(input.substr(input.size() - width - end.size()));
        if (HasFatalFailure()) return;
        if (end.empty()) input += "\r\n";
      }
      Check(input);
      if (HasFatalFailure()) return;
    }
  }
}

// Lines whose encoded length is on either side of the 138 characters up to which one
// soft break is always enough, a cluster of escapes at every place in them and maybe
// one more as the last byte: beyond it a line can take two.
TEST_P(QuotedPrintableEncodeKernelTest, LinesAroundTheOneBreakLength) {
  for (std::size_t encoded = 126; encoded <= 146; ++encoded) {
    for (const std::size_t escapes : {1, 4, 12, 30, 42}) {
      for (const std::string last : {"", "="}) {
        if (3 * escapes + 3 * last.size() > encoded) continue;
        const std::size_t plain = encoded - 3 * escapes - 3 * last.size();
        std::string input;
        for (std::size_t at = 0; at <= plain; ++at) {
          input += std::string(at, 'p') + std::string(escapes, '=') + std::string(plain - at, 'p') + last + "\r\n";
        }
        Check(input);
        Check(input.substr(0, input.size() - 2));
        if (HasFatalFailure()) return;
      }
    }
  }
}

// A first line of every length up to 1100 bytes, then lines long and short, so that
// lines of every length cross the ends of the kernels' chunks of 512 bytes at every
// column, and long ones are cut by soft breaks before their end is in sight.
TEST_P(QuotedPrintableEncodeKernelTest, LongLinesAtEveryChunkOffset) {
  std::mt19937 random(7);
  const std::string tail = qptest::RandomOver(std::string("aaaaaaa=\x80 ."), 700, random) + "\r\n" +
                           std::string(75, 'c') + "\r\n" + qptest::RandomOver("ab\x80", 300, random);
  for (std::size_t first = 0; first <= 1100; ++first) {
    const std::string line = qptest::RandomOver(std::string("abcdef\x80=", 8), first, random);
    Check(line + "\r\n" + tail);
    Check(line);
    if (HasFatalFailure()) return;
  }
}

// Random bytes of every length from 400 to 1700, across the ends of up to three
// chunks: nearly every byte escaped, soft breaks every 22 to 25 bytes, CR LF now and then.
TEST_P(QuotedPrintableEncodeKernelTest, BinaryOfEveryLengthAcrossChunks) {
  std::mt19937 random(3);
  for (std::size_t length = 400; length <= 1700; ++length) {
    std::string input(length, '\0');
    for (char& c : input) c = static_cast<char>(random());
    if (length % 3 == 0) input.replace(length / 2, 2, "\r\n");
    Check(input);
    if (HasFatalFailure()) return;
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

INSTANTIATE_TEST_SUITE_P(Kernels, QuotedPrintableEncodeKernelTest, testing::ValuesIn(qptest::RunnableEncoders()),
                         [](const testing::TestParamInfo<qptest::NamedEncoder>& info) { return info.param.name; });

}  // namespace
