// Every Base64 kernel this machine runs, called in-process: the scalar reference
// against the plain codec of tests/ReferenceCodecs.h, every fast kernel against the
// scalar code it stands in for. Inputs are exact-size heap copies, so a read past the
// end shows under AddressSanitizer (and faults in the plug-in tests' hostile mode);
// results are checked for exact length and an intact canary after them.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/Base64.h"
#include "tests/Printable.h"
#include "tests/ReferenceCodecs.h"
#include "tests/kernels/KernelSets.h"

namespace {

using codecs::InstructionSet;

struct Kernel {
  InstructionSet set;
  bool (*encode)(codecs::ByteSpan, std::int32_t, codecs::OutputSpan);
  std::uint64_t (*decodedLength)(codecs::ByteSpan);
  bool (*decode)(codecs::ByteSpan, codecs::OutputSpan);
  std::uint64_t (*guess)(codecs::ByteSpan);
};

Kernel KernelFor(InstructionSet set) {
  switch (set) {
#if defined(__x86_64__)
    case InstructionSet::kAvx2:
      return {set, codecs::avx2::EncodeBase64, codecs::avx2::Base64DecodedLength, codecs::avx2::DecodeBase64,
              codecs::avx2::GuessBase64DecodedLength};
#endif
#if defined(__aarch64__)
    case InstructionSet::kNeon:
      return {set, codecs::neon::EncodeBase64, codecs::neon::Base64DecodedLength, codecs::neon::DecodeBase64,
              codecs::neon::GuessBase64DecodedLength};
#endif
    default:
      return {InstructionSet::kScalar, codecs::scalar::EncodeBase64, codecs::scalar::Base64DecodedLength,
              codecs::scalar::DecodeBase64, codecs::scalar::GuessBase64DecodedLength};
  }
}

constexpr unsigned char kCanary[8] = {0xC5, 0x3A, 0x5C, 0xA3, 0x96, 0x69, 0xF0, 0x0F};

// A result buffer of `length` bytes with a canary after it.
struct Result {
  explicit Result(std::size_t length) : bytes(length + sizeof kCanary), length(length) {
    std::memcpy(bytes.data() + length, kCanary, sizeof kCanary);
  }
  codecs::OutputSpan Span() { return {bytes.data(), length}; }
  bool CanaryIntact() const { return std::memcmp(bytes.data() + length, kCanary, sizeof kCanary) == 0; }
  std::string Text() const { return {reinterpret_cast<const char*>(bytes.data()), length}; }
  std::vector<unsigned char> bytes;
  std::size_t length;
};

// The input as the last `text.size()` bytes of a heap block of exactly that size plus
// `offset`, so it starts at any alignment and nothing follows it.
struct Input {
  explicit Input(const std::string& text, std::size_t offset = 0) : block(offset + text.size()), offset(offset) {
    if (!text.empty()) std::memcpy(block.data() + offset, text.data(), text.size());
  }
  codecs::ByteSpan Span() const { return {block.data() + offset, block.size() - offset}; }
  std::vector<unsigned char> block;
  std::size_t offset;
};

class Base64Kernel : public ::testing::TestWithParam<InstructionSet> {
 protected:
  Kernel kernel = KernelFor(GetParam());
  bool IsScalar() const { return kernel.set == InstructionSet::kScalar; }

  std::string Encode(const std::string& plain, std::int32_t lineWrap, std::size_t offset = 0) const {
    const Input input(plain, offset);
    Result result(codecs::Base64EncodedLength(plain.size(), lineWrap));
    EXPECT_TRUE(kernel.encode(input.Span(), lineWrap, result.Span())) << plain.size() << " wrap " << lineWrap;
    EXPECT_TRUE(result.CanaryIntact()) << plain.size() << " wrap " << lineWrap;
    return result.Text();
  }
  std::string ExpectedEncoding(const std::string& plain, std::int32_t lineWrap) const {
    if (IsScalar()) return reference::EncodeBase64(plain, lineWrap);
    const Input input(plain);
    Result result(codecs::Base64EncodedLength(plain.size(), lineWrap));
    EXPECT_TRUE(codecs::scalar::EncodeBase64(input.Span(), lineWrap, result.Span()));
    return result.Text();
  }

  // Measures, then fills a result of the measured length; the text of that result.
  std::string Decode(const std::string& text, std::size_t offset = 0) const {
    const Input input(text, offset);
    Result result(kernel.decodedLength(input.Span()));
    EXPECT_TRUE(kernel.decode(input.Span(), result.Span())) << "length " << text.size();
    EXPECT_TRUE(result.CanaryIntact()) << "length " << text.size();
    return result.Text();
  }
  std::string ExpectedDecoding(const std::string& text) const {
    if (IsScalar()) return reference::DecodeBase64(text);
    const Input input(text);
    Result result(codecs::scalar::Base64DecodedLength(input.Span()));
    EXPECT_TRUE(codecs::scalar::DecodeBase64(input.Span(), result.Span()));
    return result.Text();
  }
};

std::string RandomBytes(std::size_t length, std::mt19937& random) {
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Every byte the decoder skips, "=" apart.
std::string Junk() {
  std::string junk;
  for (int byte = 0; byte < 256; ++byte) {
    if (reference::Base64Value(static_cast<unsigned char>(byte)) < 0 && byte != '=') junk += static_cast<char>(byte);
  }
  return junk;
}

// -- Encoding -----------------------------------------------------------------------

TEST_P(Base64Kernel, EncodesEveryLengthAtEveryWrap) {
  std::mt19937 random(1);
  const std::string plain = RandomBytes(400, random);
  std::vector<std::int32_t> wraps{INT32_MIN, -77, -4, -1, 1000, 4096, INT32_MAX};
  for (std::int32_t wrap = 0; wrap <= 100; ++wrap) wraps.push_back(wrap);
  for (std::int32_t wrap : wraps) {
    for (std::size_t length = 0; length <= 400; ++length) {
      const std::string prefix = plain.substr(0, length);
      ASSERT_EQ(Encode(prefix, wrap), ExpectedEncoding(prefix, wrap)) << "length " << length << " wrap " << wrap;
    }
  }
}

TEST_P(Base64Kernel, EncodesLongInputsAtAnyAlignment) {
  std::mt19937 random(2);
  for (std::int32_t wrap : {0, 64, 76, 100, 12}) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
      const std::string plain = RandomBytes(100000 + offset * 7, random);
      ASSERT_EQ(Encode(plain, wrap, offset), ExpectedEncoding(plain, wrap)) << "wrap " << wrap << " offset " << offset;
    }
  }
}

// Each symbol of a group comes from at most two adjacent bytes of it, so groups that
// hold every pair of byte values in their first two bytes, and every pair in their
// last two, give every symbol from every value it can be made of.
TEST_P(Base64Kernel, EncodesEveryPairOfBytesInEitherHalfOfAGroup) {
  std::string plain;
  for (unsigned pair = 0; pair < 0x10000; ++pair) {
    const auto high = static_cast<char>(pair >> 8), low = static_cast<char>(pair);
    plain += {high, low, static_cast<char>(pair * 7 + 3)};
    plain += {static_cast<char>(pair * 5 + 1), high, low};
  }
  for (std::int32_t wrap : {0, 76}) ASSERT_EQ(Encode(plain, wrap), ExpectedEncoding(plain, wrap)) << "wrap " << wrap;
}

// Short calls end with a block read back from the input's end, the partial group and
// its padding included: every length a few blocks long, at every start alignment.
TEST_P(Base64Kernel, EncodesShortInputsAtEveryAlignment) {
  std::mt19937 random(8);
  const std::string plain = RandomBytes(130, random);
  for (std::size_t length = 0; length <= plain.size(); ++length) {
    for (std::size_t offset = 0; offset < 32; offset += 3) {
      const std::string prefix = plain.substr(0, length);
      ASSERT_EQ(Encode(prefix, 0, offset), ExpectedEncoding(prefix, 0)) << "length " << length << " offset " << offset;
    }
  }
}

// The encoder lines its writes up with the result's alignment: results at every
// offset from a 32-byte bound, written exactly and nowhere else.
TEST_P(Base64Kernel, EncodesIntoResultsAtEveryAlignment) {
  std::mt19937 random(12);
  const std::string plain = RandomBytes(200, random);
  for (std::size_t length = 28; length <= plain.size(); length += length < 80 ? 1 : 7) {
    const std::string prefix = plain.substr(0, length);
    const Input input(prefix);
    const std::string expected = ExpectedEncoding(prefix, 0);
    for (std::size_t offset = 0; offset < 32; ++offset) {
      std::vector<unsigned char> block(64 + expected.size() + 64, 0xA5);
      auto* const start =
          reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(block.data()) + 31) / 32 * 32 + offset);
      ASSERT_TRUE(kernel.encode(input.Span(), 0, {start, expected.size()})) << length << " at " << offset;
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(start), expected.size()), expected)
          << length << " at " << offset;
      const auto before = static_cast<std::size_t>(start - block.data());
      for (std::size_t i = 0; i < block.size(); ++i) {
        if (i < before || i >= before + expected.size()) ASSERT_EQ(block[i], 0xA5) << length << " at " << offset;
      }
    }
  }
}

TEST_P(Base64Kernel, EncodeTurnsDownResultsOfAnyOtherLength) {
  const std::string plain(100, 'x');
  const Input input(plain);
  for (std::int32_t wrap : {0, 76}) {
    const std::uint64_t length = codecs::Base64EncodedLength(plain.size(), wrap);
    for (std::uint64_t wrong : {length - 1, length + 1, std::uint64_t{0}}) {
      Result result(wrong);
      EXPECT_FALSE(kernel.encode(input.Span(), wrap, result.Span())) << wrong;
      EXPECT_TRUE(result.CanaryIntact());
    }
  }
}

// -- Decoding -----------------------------------------------------------------------

TEST_P(Base64Kernel, DecodesEveryLengthOfSymbolsAndEveryPadding) {
  std::mt19937 random(3);
  const std::string symbols = Encode(RandomBytes(300, random), 0);
  for (std::size_t length = 0; length <= symbols.size(); ++length) {
    const std::string text = symbols.substr(0, length);
    ASSERT_EQ(Decode(text, length % 5), ExpectedDecoding(text)) << "length " << length;
    ASSERT_EQ(Decode(text + "=="), ExpectedDecoding(text)) << "length " << length;
  }
}

// One skipped byte, a CR LF or an "=" at every place of the first blocks, at every
// length of what follows, so that runs fall at and across every block boundary.
TEST_P(Base64Kernel, SkipsJunkAndStopsAtPaddingAnywhereInABlock) {
  std::mt19937 random(4);
  const std::string symbols = Encode(RandomBytes(150, random), 0);
  for (const std::string inserted : {std::string("\r\n"), std::string("\n"), std::string("\r\n \t"), std::string("="),
                                     std::string(1, '\0'), std::string("\x80\xFF-_")}) {
    for (std::size_t at = 0; at <= 140; ++at) {
      for (std::size_t length : {at, at + 1, at + 3, at + 70, symbols.size()}) {
        if (length > symbols.size()) continue;
        const std::string text = symbols.substr(0, at) + inserted + symbols.substr(at, length - at);
        ASSERT_EQ(Decode(text), ExpectedDecoding(text)) << "at " << at << " length " << length;
      }
    }
  }
}

TEST_P(Base64Kernel, DecodesLinesOfEveryWidth) {
  std::mt19937 random(5);
  std::vector<std::int32_t> wraps{128, 132, 196, 256, 1000};
  for (std::int32_t wrap = 4; wrap <= 100; wrap += 4) wraps.push_back(wrap);
  for (std::int32_t wrap : wraps) {
    for (std::size_t length : {0, 1, 47, 48, 57, 100, 300, 301, 302, 3000}) {
      const std::string plain = RandomBytes(length, random);
      const std::string lines = Encode(plain, wrap);
      ASSERT_EQ(Decode(lines), plain) << "wrap " << wrap << " length " << length;
      std::string unixLines;
      for (char c : lines) {
        if (c != '\r') unixLines += c;
      }
      ASSERT_EQ(Decode(unixLines), plain) << "LF only, wrap " << wrap << " length " << length;
    }
  }
}

// Lines taken whole, alone or in pairs, give way to the other paths wherever a byte
// breaks them: at every place of the first lines, a skipped byte or "=" inserted, the
// byte there dropped, or the byte there made a symbol (a CR so, a line runs on).
TEST_P(Base64Kernel, DecodesLinesBrokenAnywhere) {
  std::mt19937 random(7);
  const std::string lines = Encode(RandomBytes(57 * 8, random), 76);
  for (std::size_t at = 0; at <= 3 * 78 + 1; ++at) {
    std::vector<std::string> texts;
    for (const char* inserted : {"\n", "=", "\x80"}) texts.push_back(lines.substr(0, at) + inserted + lines.substr(at));
    texts.push_back(lines.substr(0, at) + lines.substr(at + 1));
    texts.push_back(lines.substr(0, at) + "A" + lines.substr(at + 1));
    for (const std::string& text : texts) ASSERT_EQ(Decode(text), ExpectedDecoding(text)) << "at " << at;
  }
}

// Lines of 76 are counted and decoded two at a time, checked for other bytes as a
// whole: a symbol of the first lines replaced by a skipped byte or "=", in place, so
// the line breaks stay where they were.
TEST_P(Base64Kernel, DecodesLinePairsWithASymbolReplacedAnywhere) {
  std::mt19937 random(13);
  const std::string lines = Encode(RandomBytes(57 * 6, random), 76);
  for (std::size_t at = 0; at < 4 * 78; ++at) {
    if (lines[at] == '\r' || lines[at] == '\n') continue;
    for (const char replaced : {'\n', '=', '\x80', '-'}) {
      std::string text = lines;
      text[at] = replaced;
      ASSERT_EQ(Decode(text), ExpectedDecoding(text)) << replaced << " at " << at;
    }
  }
}

TEST_P(Base64Kernel, DecodesLongInputsWithJunkOfAnyDensity) {
  std::mt19937 random(6);
  const std::string junk = Junk();
  const std::string plain = RandomBytes(60000, random);
  const std::string mime = Encode(plain, 76);
  ASSERT_EQ(Decode(mime), plain);
  ASSERT_EQ(Decode(mime + "=" + mime), plain);
  const std::string symbols = Encode(plain, 0);
  for (unsigned percent : {1, 5, 20, 50, 80, 95, 99, 100}) {
    std::string text;
    std::size_t next = 0;
    while (next < symbols.size()) {
      text += random() % 100 < percent ? junk[random() % junk.size()] : symbols[next++];
      if (percent == 100 && text.size() > 20000) break;
    }
    ASSERT_EQ(Decode(text), ExpectedDecoding(text)) << percent << "% junk";
    const std::string padded = text.substr(0, text.size() / 2) + "=" + text.substr(text.size() / 2);
    ASSERT_EQ(Decode(padded), ExpectedDecoding(padded)) << percent << "% junk, padded";
  }
  const std::string allJunk = std::string(5000, '\n') + junk + junk;
  ASSERT_EQ(Decode(allJunk), "");
}

// Short inputs and the last bytes of longer ones go through one block of their own:
// every length at every wrap, ended as mail and files end them, against the scalar code.
TEST_P(Base64Kernel, DecodesEveryShortLengthAtEveryWrapWithAnyEnding) {
  std::mt19937 random(8);
  const std::string plain = RandomBytes(300, random);
  std::vector<std::int32_t> wraps{0, 76};
  for (std::int32_t wrap = 4; wrap <= 100; wrap += 8) wraps.push_back(wrap);
  for (std::int32_t wrap : wraps) {
    for (std::size_t length = 0; length <= plain.size(); ++length) {
      const std::string encoded = Encode(plain.substr(0, length), wrap);
      for (const char* ending : {"", "\r\n", " ", "=\r\nQUJD", "\x80", "==="}) {
        const std::string text = encoded + ending;
        ASSERT_EQ(Decode(text), ExpectedDecoding(text))
            << "length " << length << " wrap " << wrap << " ending " << std::string(ending).size();
      }
    }
  }
}

// The last bytes are decoded as the end of a block read back from the input's end:
// an "=" at every place of the last blocks, what follows it a symbol, junk or more
// "=", and junk at every place before it, at every length of symbols before them.
TEST_P(Base64Kernel, DecodesTheLastBlockUpToItsFirstPad) {
  std::mt19937 random(9);
  const std::string symbols = Encode(RandomBytes(120, random), 0);
  for (std::size_t length = 28; length <= 100; ++length) {
    const std::string text = symbols.substr(0, length);
    for (std::size_t at = length >= 40 ? length - 40 : 0; at <= length; ++at) {
      for (const char* after : {"", "Q", "\n", "==", "QUJD"}) {
        const std::string padded = text.substr(0, at) + "=" + after + text.substr(at);
        ASSERT_EQ(Decode(padded, at % 4), ExpectedDecoding(padded)) << "pad at " << at << " of " << length;
        const std::string junk = text.substr(0, at) + "\n" + text.substr(at) + "=" + after;
        ASSERT_EQ(Decode(junk), ExpectedDecoding(junk)) << "junk at " << at << " of " << length;
      }
    }
  }
}

// A result one byte too short or too long is turned down where the last block decides it.
TEST_P(Base64Kernel, DecodeTurnsDownWrongLengthsAtTheLastBlock) {
  std::mt19937 random(10);
  const std::string symbols = Encode(RandomBytes(90, random), 0);
  for (std::size_t length = 32; length <= symbols.size(); ++length) {
    for (const std::string& text : {symbols.substr(0, length), symbols.substr(0, length - 2) + "=="}) {
      const Input input(text);
      const std::uint64_t right = kernel.decodedLength(input.Span());
      for (std::uint64_t wrong : {right - 1, right + 1}) {
        Result result(wrong);
        EXPECT_FALSE(kernel.decode(input.Span(), result.Span())) << text.size() << " into " << wrong;
        EXPECT_TRUE(result.CanaryIntact()) << text.size() << " into " << wrong;
      }
    }
  }
}

// Long runs of symbols are counted a whole turn at a time: one skipped byte or "=" at
// the edges of turns (128 bytes) and of runs of turns (63 of them), or two apart.
TEST_P(Base64Kernel, CountsLongRunsBrokenAtTheirEdges) {
  std::mt19937 random(11);
  const std::string symbols = Encode(RandomBytes(3 * 8064 / 4 * 3, random), 0);
  for (std::size_t turns : {0, 1, 2, 62, 63, 64, 126, 127}) {
    for (std::ptrdiff_t shift : {-2, -1, 0, 1, 31, 32, 127}) {
      const auto at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(turns * 128) + shift + 2);
      for (const char* inserted : {"\n", "=", "\r\n", "\x80"}) {
        const std::string once = symbols.substr(0, at) + inserted + symbols.substr(at);
        ASSERT_EQ(Decode(once), ExpectedDecoding(once)) << inserted << " at " << at;
        const std::string twice = once.substr(0, at + 200) + inserted + once.substr(at + 200);
        ASSERT_EQ(Decode(twice), ExpectedDecoding(twice)) << inserted << " at " << at << " and 200 after";
      }
    }
  }
}

TEST_P(Base64Kernel, DecodeTurnsDownResultsOfAnyOtherLength) {
  std::mt19937 random(7);
  const std::string symbols = Encode(RandomBytes(200, random), 76);
  for (const std::string& text :
       {symbols, symbols.substr(0, 150), std::string("QQ"), symbols.substr(0, 88) + "=", std::string("QUJD\r\n"),
        Encode(RandomBytes(64, random), 0), Encode(RandomBytes(50, random), 0)}) {
    const Input input(text);
    const std::uint64_t length = kernel.decodedLength(input.Span());
    for (std::uint64_t wrong : {length - 1, length + 1, length + 40, std::uint64_t{0}}) {
      if (wrong == length) continue;
      Result result(wrong);
      EXPECT_FALSE(kernel.decode(input.Span(), result.Span())) << text.size() << " into " << wrong;
      EXPECT_TRUE(result.CanaryIntact());
    }
  }
}

// A kernel's guess looks for the first line's end by blocks of its own: an LF (alone or
// after a CR, and another one after it) at every place of inputs of every length over
// a few blocks, and about the widest first line searched, gives the scalar code's guess.
TEST_P(Base64Kernel, GuessFindsTheFirstLineEndAtEveryPlace) {
  if (IsScalar()) GTEST_SKIP() << "the scalar guess is what the kernels' are held to";
  std::mt19937 random(12);
  const std::string symbols = Encode(RandomBytes(900, random), 0);
  const auto check = [&](const std::string& text, std::size_t offset) {
    const Input input(text, offset);
    ASSERT_EQ(kernel.guess(input.Span()), codecs::scalar::GuessBase64DecodedLength(input.Span()))
        << testprint::Printable(text);
  };
  const auto withLineEnds = [&](std::size_t length, std::size_t at) {
    std::string text = symbols.substr(0, length);
    if (at < length) text[at] = '\n';
    check(text, at % 32);
    if (at < length && at > 0) {
      text[at - 1] = '\r';
      check(text, 0);
    }
    if (at + 1 < length) {
      text[at + 1 + random() % (length - at - 1)] = '\n';
      check(text, 0);
    }
  };
  for (std::size_t length = 0; length <= 140; ++length) {
    for (std::size_t at = 0; at <= length; ++at) withLineEnds(length, at);
  }
  for (std::size_t length = 1000; length <= 1060; length += 3) {
    for (std::size_t at = 0; at <= length; at += at < 8 || (at >= 1016 && at < 1032) || at + 8 > length ? 1 : 61) {
      withLineEnds(length, at);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Base64Kernel, ::testing::ValuesIn(RunnableInstructionSets()),
                         [](const ::testing::TestParamInfo<InstructionSet>& info) {
                           return InstructionSetName(info.param);
                         });

}  // namespace
