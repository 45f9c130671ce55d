// Each quoted-printable kernel against the scalar walk it replaces: measured lengths
// and filled bytes equal on every length, at every block position of the bytes that
// look at their neighbours, on long inputs of many shapes; inputs end right before a
// page that cannot be read and outputs right before one that cannot be written, so a
// stray read or write faults; a fill into a buffer of another length gives false.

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
using qptest::RandomOver;

class QuotedPrintableKernelTest : public testing::TestWithParam<InstructionSet> {
 protected:
  // The kernel's measure and fill of `input` against the scalar walk's, and fills into
  // one byte less and one more, which must give false.
  void CheckPass(const std::string& input, bool encode) {
    const auto passOf = encode ? qptest::EncoderOf : qptest::DecoderOf;
    qptest::ExpectSameAsScalar(passOf(InstructionSet::kScalar), passOf(GetParam()), input);
  }

  // Encodes `input`, and decodes both it and its encoding.
  void Check(const std::string& input) {
    CheckPass(input, true);
    CheckPass(input, false);
    if (HasFatalFailure()) return;
    const std::string encoded = qptest::ScalarEncoding(input);
    if (encoded.size() <= qptest::kMaxInput) CheckPass(encoded, false);
  }
};

std::string RandomBytes(std::size_t length, std::mt19937& random) {
  std::string s(length, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// Lines of 40 to 90 bytes ended by CR LF, words apart, 2% bytes from 0x80 up, the odd
// "=", "." and white space before a line end.
std::string MailText(std::size_t length, std::mt19937& random) {
  std::string s;
  while (s.size() < length) {
    const std::size_t line = 40 + random() % 51;
    for (std::size_t i = 0; i < line; ++i) {
      const unsigned r = random() % 100;
      s += r < 2    ? static_cast<char>(0x80 + random() % 128)
           : r < 17 ? ' '
           : r < 18 ? '.'
           : r < 19 ? '='
                    : 'a' + random() % 26;
    }
    if (random() % 8 == 0) s += ' ';
    s += "\r\n";
  }
  s.resize(length);
  return s;
}

const std::string kEncoderAlphabet = std::string("a.= \t\r\n\x80", 8);
const std::string kDecoderAlphabet = "=aF4g \t\r\n";

TEST_P(QuotedPrintableKernelTest, EveryLengthUpTo300) {
  std::mt19937 random(1);
  for (std::size_t length = 0; length <= 300; ++length) {
    Check(RandomOver(kEncoderAlphabet, length, random));
    CheckPass(RandomOver(kDecoderAlphabet, length, random), false);
    Check(MailText(length, random));
    Check(RandomBytes(length, random));
    if (HasFatalFailure()) return;
  }
}

// Bytes whose fate hangs on their neighbours, at every position across two block
// boundaries, in plain text and in text full of escapes; 320 bytes put those
// boundaries where the kernels read the input in place rather than a padded copy.
TEST_P(QuotedPrintableKernelTest, NeighbourRulesAtEveryBlockPosition) {
  const std::vector<std::string> pieces = {
      "=",    ".",      "\x80",     " ",      "\t",  " \r\n",  "\t\n",   " \r",   "\r",        "\n",
      "\r\n", "\r\r\n", "\n\r",     "=\r\n",  "=\r", "=\n",    "=4",     "=41",   "=4g",       "=GG",
      "==41", "===",    "=\r\n=41", "  \r\n", "  =", " =\r\n", "= \r\n", "\r\n ", "a \t \r\n", "\r\n\r\n"};
  for (const char filler : {'a', '\x01'}) {
    for (const std::size_t length : {64, 128, 160, 200, 320}) {
      for (std::size_t at = 0; at < length; ++at) {
        for (const std::string& piece : pieces) {
          std::string s(length, filler);
          s.replace(at, std::min(piece.size(), length - at), piece.substr(0, length - at));
          Check(s);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Lines that end near column 76 whatever the escapes before the edge.
TEST_P(QuotedPrintableKernelTest, LinesNearTheLengthLimit) {
  const std::vector<std::string> tails = {"=", "\x80x", ".abc", " \r\n", "\r\nb", "  ", "\r\n", "==", "a\x80\x80"};
  for (std::size_t run = 50; run <= 90; ++run) {
    for (const std::string& tail : tails) {
      std::string s;
      for (int repeat = 0; repeat < 6; ++repeat) s += std::string(run + repeat, 'a') + tail;
      Check(s);
      Check(std::string(run, 'a') + tail);
      if (HasFatalFailure()) return;
    }
  }
}

// Every string of up to 5 symbols of a small alphabet, at the end of a block and at
// the start of one.
TEST_P(QuotedPrintableKernelTest, EveryShortStringAcrossABlockEnd) {
  for (const bool encode : {true, false}) {
    const std::string alphabet = encode ? std::string("a.= \r\n\x80", 7) : std::string("=A4g \r\n");
    for (const std::size_t prefix : {std::size_t{0}, std::size_t{61}}) {
      for (std::size_t length = 1; length <= 5; ++length) {
        std::vector<std::size_t> digits(length, 0);
        while (true) {
          std::string s(prefix, 'b');
          for (const std::size_t d : digits) s += alphabet[d];
          CheckPass(s, encode);
          if (HasFatalFailure()) return;
          std::size_t i = 0;
          while (i < length && ++digits[i] == alphabet.size()) digits[i++] = 0;
          if (i == length) break;
        }
      }
    }
  }
}

// Long inputs of many shapes, at several alignments of their start.
TEST_P(QuotedPrintableKernelTest, LongInputsOfManyShapes) {
  std::mt19937 random(7);
  const std::string printable = [] {
    std::string s;
    for (char c = '!'; c <= '~'; ++c) {
      if (c != '=' && c != '.') s += c;
    }
    return s;
  }();
  const std::vector<std::string> inputs = {
      RandomOver(printable, 20000, random),
      RandomOver(printable + " ", 20000, random),
      RandomOver(std::string("\x80\xFF\x01=.", 5), 20000, random),
      MailText(30000, random),
      RandomBytes(30000, random),
      RandomOver(" \t\r\n", 5000, random),
      RandomOver(kEncoderAlphabet, 20000, random),
      std::string(5000, ' ') + "x" + std::string(5000, '\t'),
      std::string(5000, ' ') + "\r\n",
  };
  for (const std::string& input : inputs) {
    for (std::size_t offset = 0; offset < 4; ++offset) {
      Check(input.substr(offset));
      if (HasFatalFailure()) return;
    }
  }
  for (int i = 0; i < 8; ++i) {
    CheckPass(RandomOver(kDecoderAlphabet, 20000, random), false);
    CheckPass(RandomOver("=0123456789ABCDEFabcdef\r\n", 20000, random), false);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, QuotedPrintableKernelTest, testing::ValuesIn(RunnableInstructionSets()),
                         [](const testing::TestParamInfo<InstructionSet>& info) {
                           return InstructionSetName(info.param);
                         });

}  // namespace
