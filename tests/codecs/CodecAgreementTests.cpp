// The codecs called in-process: the chosen kernel and the scalar code against the
// reference codecs, on every length up to a few blocks of any kernel, with each
// special byte at every position, at every alignment, and into buffers of the wrong
// size. See CodecChecks.h for what one check holds a codec to.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/codecs/CodecChecks.h"

namespace {

using codectest::Codec;

struct CodecUnderTest {
  const Codec* codec;
  std::int32_t lineWrap;  // EncodeBase64's only
  const char* label;
};

void PrintTo(const CodecUnderTest& c, std::ostream* os) { *os << c.label; }

const std::vector<CodecUnderTest> kCodecsUnderTest = {
    {&codectest::kEncodeBase64, 76, "EncodeBase64_Wrap76"},
    // 48 input bytes a line, a whole number of any kernel's 24-byte blocks.
    {&codectest::kEncodeBase64, 64, "EncodeBase64_Wrap64"},
    {&codectest::kEncodeBase64, 7, "EncodeBase64_Wrap7"},
    {&codectest::kEncodeBase64, 0, "EncodeBase64_NoBreaks"},
    {&codectest::kDecodeBase64, 76, "DecodeBase64"},
    {&codectest::kEncodeQuotedPrintable, 76, "EncodeQuotedPrintable"},
    {&codectest::kDecodeQuotedPrintable, 76, "DecodeQuotedPrintable"},
    {&codectest::kEncodeURLComponent, 76, "EncodeURLComponent"},
    {&codectest::kDecodeURLComponent, 76, "DecodeURLComponent"},
};

// Mostly the codec's plain bytes, often one of its specials, now and then any byte.
std::string MixedInput(const Codec& codec, std::size_t length, std::mt19937& rng) {
  std::string input(length, '\0');
  for (char& c : input) {
    const unsigned kind = rng() % 16;
    if (kind < 10) {
      c = codec.plain[rng() % codec.plain.size()];
    } else if (kind < 15) {
      c = codec.specials[rng() % codec.specials.size()];
    } else {
      c = static_cast<char>(rng());
    }
  }
  return input;
}

// Plain bytes only, cycling through the codec's plain set.
std::string PlainInput(const Codec& codec, std::size_t length) {
  std::string input(length, '\0');
  for (std::size_t i = 0; i < length; ++i) input[i] = codec.plain[i % codec.plain.size()];
  return input;
}

// The first `length` bytes of an encoding of random bytes: what decoders mostly see.
std::string EncodedPrefix(const Codec& decoder, std::size_t length, std::mt19937& rng) {
  const Codec* encoder = nullptr;
  for (const Codec* codec : codectest::kCodecs) {
    if (codec->encodes && codec->format == decoder.format) encoder = codec;
  }
  std::string raw(length, '\0');
  for (char& c : raw) c = static_cast<char>(rng());
  return encoder->reference(raw, 76).substr(0, length);
}

class CodecAgreementTest : public ::testing::TestWithParam<CodecUnderTest> {};

// Every length through four blocks of the widest kernel and past two quoted-printable
// lines, then a few long inputs.
TEST_P(CodecAgreementTest, AgreeOnEveryLength) {
  const CodecUnderTest& c = GetParam();
  std::mt19937 rng(12345);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 320; ++n) lengths.push_back(n);
  for (const std::size_t n : {511, 512, 513, 1000, 4097, 20000}) lengths.push_back(n);
  for (const std::size_t n : lengths) {
    std::vector<std::string> inputs = {MixedInput(*c.codec, n, rng), PlainInput(*c.codec, n)};
    if (c.codec->encodes) {
      std::string random(n, '\0');
      for (char& b : random) b = static_cast<char>(rng());
      inputs.push_back(random);
    } else {
      inputs.push_back(EncodedPrefix(*c.codec, n, rng));
    }
    for (const std::string& input : inputs) {
      ASSERT_EQ(codectest::Disagreement(*c.codec, input, c.lineWrap), "");
    }
  }
}

// One special byte, then two side by side, at every position of plain inputs that end
// on either side of the block sizes kernels take (16, 32, 48, 64 and 96 bytes).
TEST_P(CodecAgreementTest, AgreeWithSpecialsAtEveryPosition) {
  const CodecUnderTest& c = GetParam();
  const std::string_view specials = c.codec->specials;
  for (const std::size_t n : {1, 2, 3, 4, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 96, 97, 130}) {
    const std::string ground = PlainInput(*c.codec, n);
    for (std::size_t p = 0; p < n; ++p) {
      for (std::size_t s = 0; s < specials.size(); ++s) {
        std::string input = ground;
        input[p] = specials[s];
        ASSERT_EQ(codectest::Disagreement(*c.codec, input, c.lineWrap), "");
        if (p + 1 < n) {
          input[p + 1] = specials[(s + 1 + p) % specials.size()];
          ASSERT_EQ(codectest::Disagreement(*c.codec, input, c.lineWrap), "");
        }
      }
    }
  }
}

// Inputs and outputs starting at every offset from a 64-byte boundary give the same bytes.
TEST_P(CodecAgreementTest, AgreeAtEveryAlignment) {
  const CodecUnderTest& c = GetParam();
  std::mt19937 rng(777);
  for (const std::size_t n : {7, 100, 259}) {
    const std::string input = c.codec->encodes ? MixedInput(*c.codec, n, rng) : EncodedPrefix(*c.codec, n, rng);
    const std::string expected = c.codec->reference(input, c.lineWrap);
    for (std::size_t inOffset = 0; inOffset < 64; ++inOffset) {
      const std::size_t outOffset = 63 - inOffset;
      // Each block ends exactly where its data does, so a sanitizer sees one byte too far.
      auto* inBlock = static_cast<unsigned char*>(::operator new (inOffset + n, std::align_val_t{64}));
      auto* outBlock = static_cast<unsigned char*>(::operator new (outOffset + expected.size(), std::align_val_t{64}));
      std::memcpy(inBlock + inOffset, input.data(), n);
      const codectest::ByteSpan in(inBlock + inOffset, n);
      const codectest::OutputSpan out(outBlock + outOffset, expected.size());
      for (const codectest::Implementation& pass : {c.codec->chosen, c.codec->scalar}) {
        std::memset(out.data(), 0, out.size());
        EXPECT_EQ(pass.length(in, c.lineWrap), expected.size()) << n << " bytes at offset " << inOffset;
        EXPECT_TRUE(pass.fill(in, c.lineWrap, out)) << n << " bytes at offset " << inOffset;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), expected)
            << n << " bytes at offset " << inOffset << " into offset " << outOffset;
      }
      ::operator delete (inBlock, std::align_val_t{64});
      ::operator delete (outBlock, std::align_val_t{64});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecAgreementTest, ::testing::ValuesIn(kCodecsUnderTest),
                         [](const auto& info) { return std::string(info.param.label); });

// Inputs that decode to nothing, long enough to fill a kernel's block: the decoders
// measure 0 and fill an empty buffer without writing a byte (the canary right at
// the buffer's address, and the guard page, would show one).
TEST(EmptyDecodedResult, WritesNothing) {
  struct EmptyCase {
    const Codec* decoder;
    std::string input;
  };
  std::vector<EmptyCase> cases = {
      {&codectest::kDecodeURLComponent, ""},
      {&codectest::kDecodeBase64, "A"},
      {&codectest::kDecodeBase64, "=" + std::string(100, 'A')},
      {&codectest::kDecodeBase64, "Q" + std::string(100, '=')},
  };
  for (const std::size_t n : {1, 31, 32, 33, 64, 65, 200}) {
    cases.push_back({&codectest::kDecodeBase64, std::string(n, '\n')});
    cases.push_back({&codectest::kDecodeBase64, std::string(n, '-') + "Q"});
    cases.push_back({&codectest::kDecodeBase64, std::string(n, '\x80') + "Q=QUJD"});
    cases.push_back({&codectest::kDecodeQuotedPrintable, std::string(n, ' ')});
    std::string softBreaks;
    while (softBreaks.size() < n) softBreaks += softBreaks.size() % 2 == 0 ? "=\r\n" : "=\n";
    cases.push_back({&codectest::kDecodeQuotedPrintable, softBreaks});
    cases.push_back({&codectest::kDecodeQuotedPrintable, softBreaks + " \t"});
  }
  for (const EmptyCase& c : cases) {
    std::string expected;
    ASSERT_EQ(codectest::Disagreement(*c.decoder, c.input, 76, &expected), "");
    EXPECT_EQ(expected, "") << c.decoder->name << " of \"" << codectest::Printable(c.input) << "\"";
  }
}

// DecodeBase64's caller first builds a result of the length guessed from the input's
// shape. The shapes encoders write are guessed right, so that they skip the counting
// pass: one line, or lines of one width broken by CR LF or LF, a break after the last
// line or none.
TEST(Base64Guess, IsRightForTheShapesEncodersWrite) {
  std::mt19937 random(12);
  for (std::size_t length = 1; length < 1700; length += 37) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    for (const std::int32_t wrap : {0, 64, 76, 1000}) {
      const std::string crlf = reference::EncodeBase64(bytes, wrap);
      std::string lf;
      for (const char c : crlf) {
        if (c != '\r') lf.push_back(c);
      }
      const bool endsBroken = crlf.back() == '\n';
      for (const std::string& text : {crlf, lf, endsBroken ? crlf : crlf + "\r\n", endsBroken ? lf : lf + "\n"}) {
        const codecs::ByteSpan in(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        const std::uint64_t exact = codecs::scalar::Base64DecodedLength(in);
        EXPECT_EQ(codecs::GuessBase64DecodedLength(in), exact) << text.size() << " bytes, wrap " << wrap;
      }
    }
  }
}

// Inputs that look like those shapes at their first line and their end, and are not:
// each is guessed wrong (by junk, or by symbols that move the length), and the fills
// of every kernel turn the guess down (the agreement check holds them to it) and give
// the reference's bytes at the length measured.
TEST(Base64Guess, IsTurnedDownByEveryFillWhenWrong) {
  std::mt19937 random(13);
  std::string bytes(900, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  const std::string lines = reference::EncodeBase64(bytes, 76);
  const std::string unbroken = reference::EncodeBase64(bytes, 0);
  const auto inserted = [](std::string text, std::size_t at, const char* what) { return text.insert(at, what); };
  const auto erased = [](std::string text, std::size_t at, std::size_t count) { return text.erase(at, count); };
  const std::vector<std::string> misshapen = {
      inserted(lines, 600, "  "),
      inserted(lines, 600, "="),
      erased(lines, 78 * 5 + 76, 1),  // one line broken by LF alone
      inserted(lines, 78 * 5, "\r\n"),
      inserted(lines, lines.size() - 30, "\r\n"),
      erased(lines, 3, 2),  // a first line shorter than the rest
      inserted(unbroken, 1100, "\r\n"),
      inserted(unbroken, 400, "\x80\x80"),
      inserted(unbroken, 400, "=="),
  };
  for (const std::string& text : misshapen) {
    const codecs::ByteSpan in(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    const std::uint64_t guessed = codecs::GuessBase64DecodedLength(in);
    ASSERT_NE(guessed, codecs::scalar::Base64DecodedLength(in)) << "guessed right: " << codectest::Printable(text);
    ASSERT_NE(guessed, codecs::kNoGuess) << codectest::Printable(text);
    EXPECT_EQ(codectest::Disagreement(codectest::kDecodeBase64, text), "");
  }
}

// What the quoted-printable encoder writes is guessed right, by the scalar code and
// by the chosen kernel: the length its decoding measures, for text with accents,
// white space and CR LF line ends, long lines soft broken, and binary bytes, of every
// length over a few lines.
TEST(QuotedPrintableGuess, IsRightForWhatTheEncoderWrites) {
  std::mt19937 random(15);
  for (std::size_t length = 0; length < 700; length += 7) {
    std::string text;
    std::string binary;
    while (text.size() < length) {
      const unsigned r = random() % 100;
      text += r < 3 ? "\xC3\xA9" : r < 15 ? " " : r < 17 ? "\t" : r < 19 ? "\r\n" : r < 20 ? "=" : "x";
      binary += static_cast<char>(random());
    }
    for (const std::string& plain : {text, binary, std::string(length, 'a'), std::string(length, ' ')}) {
      const std::string encoded = reference::EncodeQuotedPrintable(plain);
      const codecs::ByteSpan in(reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size());
      const std::uint64_t measured = codecs::scalar::QuotedPrintableDecodedLength(in);
      EXPECT_EQ(codecs::scalar::GuessQuotedPrintableDecodedLength(in), measured) << codectest::Printable(encoded);
      EXPECT_EQ(codecs::GuessQuotedPrintableDecodedLength(in), measured) << codectest::Printable(encoded);
    }
  }
}

}  // namespace
