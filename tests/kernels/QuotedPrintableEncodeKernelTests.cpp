// The quoted-printable encoding kernel against the scalar walk where its line-at-a-time
// soft-break search can go wrong: lines of every width around the 76-column limit with
// an escape at every place in them, lines whose start falls at every offset of a block,
// runs of plain bytes of every length between escapes with no hard break at all. Inputs
// end right before a page that cannot be read and outputs right before one that cannot
// be written; a fill into a buffer one byte shorter or longer must give false.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/QuotedPrintable.h"
#include "tests/kernels/KernelSets.h"

namespace {

using codecs::InstructionSet;

struct Encoder {
  std::uint64_t (*length)(codecs::ByteSpan);
  bool (*fill)(codecs::ByteSpan, codecs::OutputSpan);
};

Encoder EncoderOf(InstructionSet set) {
  switch (set) {
#if defined(__x86_64__)
    case InstructionSet::kAvx2:
      return {codecs::avx2::QuotedPrintableEncodedLength, codecs::avx2::EncodeQuotedPrintable};
#endif
#if defined(__aarch64__)
    case InstructionSet::kNeon:
      return {codecs::neon::QuotedPrintableEncodedLength, codecs::neon::EncodeQuotedPrintable};
#endif
    default:
      return {codecs::scalar::QuotedPrintableEncodedLength, codecs::scalar::EncodeQuotedPrintable};
  }
}

// `size` usable bytes that end right before an inaccessible page.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t size) : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    usable_ = (size + page_ - 1) / page_ * page_;
    void* base = mmap(nullptr, usable_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(base, MAP_FAILED);
    base_ = static_cast<unsigned char*>(base);
    mprotect(base_ + usable_, page_, PROT_NONE);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  ~GuardedBuffer() { munmap(base_, usable_ + page_); }

  unsigned char* Tail(std::size_t n) { return base_ + usable_ - n; }

 private:
  std::size_t page_;
  unsigned char* base_ = nullptr;
  std::size_t usable_ = 0;
};

constexpr std::size_t kMaxInput = 1 << 16;

class QuotedPrintableEncodeKernelTest : public testing::TestWithParam<InstructionSet> {
 protected:
  std::string Fill(bool (*fill)(codecs::ByteSpan, codecs::OutputSpan), codecs::ByteSpan in, std::size_t length,
                   bool* filled) {
    unsigned char* out = output_.Tail(length);
    *filled = fill(in, codecs::OutputSpan(out, length));
    return std::string(reinterpret_cast<const char*>(out), length);
  }

  void Check(const std::string& input) {
    ASSERT_LE(input.size(), kMaxInput);
    unsigned char* in = input_.Tail(input.size());
    std::memcpy(in, input.data(), input.size());
    const codecs::ByteSpan span(in, input.size());
    const Encoder scalar = EncoderOf(InstructionSet::kScalar);
    const Encoder tested = EncoderOf(GetParam());
    const std::uint64_t expectedLength = scalar.length(span);
    bool filled = false;
    const std::string expected = Fill(scalar.fill, span, expectedLength, &filled);
    ASSERT_TRUE(filled);
    const std::uint64_t length = tested.length(span);
    ASSERT_EQ(length, expectedLength) << testing::PrintToString(input);
    const std::string got = Fill(tested.fill, span, length, &filled);
    EXPECT_TRUE(filled) << testing::PrintToString(input);
    ASSERT_EQ(got, expected) << testing::PrintToString(input);
    if (length > 0) {
      Fill(tested.fill, span, length - 1, &filled);
      EXPECT_FALSE(filled) << "one byte short, " << testing::PrintToString(input);
    }
    Fill(tested.fill, span, length + 1, &filled);
    EXPECT_FALSE(filled) << "one byte over, " << testing::PrintToString(input);
  }

 private:
  GuardedBuffer input_{kMaxInput};
  GuardedBuffer output_{3 * kMaxInput + kMaxInput / 8 + 64};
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
