// Quoted-printable through the host: the encoder's escapes and line breaks, the
// decoder's soft breaks, white space and malformed escapes, and properties over
// random inputs of many shapes.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/PluginTest.h"
#include "tests/ReferenceCodecs.h"

namespace {

using QuotedPrintableTest = PluginTest;

std::string Encode(const std::string& in) { return testhost::Run("EncodeQuotedPrintable", in).value(); }
std::string Decode(const std::string& in) { return testhost::Run("DecodeQuotedPrintable", in).value(); }

TEST_F(QuotedPrintableTest, EncoderEscapesWhatIsNotPlainPrintable) {
  const std::vector<Case> cases = {
      {"", ""},
      {"plain text!~", "plain text!~"},
      {"a.b", "a=2Eb"},
      {"a=b", "a=3Db"},
      {"caf\xC3\xA9", "caf=C3=A9"},
      // White space is kept inside a line, escaped at the end of one or of the data.
      {"x y", "x y"},
      {"x\ty", "x\ty"},
      {"x ", "x=20"},
      {"x\t", "x=09"},
      {"x \r\ny", "x=20\r\ny"},
      {"x \ny", "x=20=0Ay"},
      {"  ", " =20"},
      // Only CR LF is a line break; a lone CR or LF is data.
      {"a\r\nb", "a\r\nb"},
      {"a\nb", "a=0Ab"},
      {"a\rb", "a=0Db"},
      {"\r\r\n", "=0D\r\n"},
      {"\r", "=0D"},
      {Bytes({0, 0x1F, 0x7F, 0x80, 0xFF}), "=00=1F=7F=80=FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.in), c.out) << c.in;
}

TEST_F(QuotedPrintableTest, SoftBreaksFallAtTheLineEdges) {
  const std::string soft = "=\r\n";
  const std::vector<Case> cases = {
      {std::string(75, 'a'), std::string(75, 'a')},
      {std::string(76, 'a'), std::string(75, 'a') + soft + "a"},
      {std::string(100, 'a'), std::string(75, 'a') + soft + std::string(25, 'a')},
      {std::string(150, 'a'), std::string(75, 'a') + soft + std::string(75, 'a')},
      {std::string(151, 'a'), std::string(75, 'a') + soft + std::string(75, 'a') + soft + "a"},
      // An escape may begin at column 67 but not at 68.
      {std::string(67, 'a') + "==", std::string(67, 'a') + "=3D" + soft + "=3D"},
      {std::string(68, 'a') + "=", std::string(68, 'a') + soft + "=3D"},
      {std::string(72, 'a') + "=", std::string(72, 'a') + soft + "=3D"},
      {std::string(64, 'a') + "===", std::string(64, 'a') + "=3D=3D" + soft + "=3D"},
      // After an escape ending at column 70, plain bytes run on to 75.
      {std::string(67, 'a') + "=" + std::string(10, 'b'), std::string(67, 'a') + "=3D" + "bbbbb" + soft + "bbbbb"},
      // A hard break resets the column.
      {std::string(70, 'a') + "\r\n" + std::string(70, 'b'), std::string(70, 'a') + "\r\n" + std::string(70, 'b')},
      {std::string(75, 'a') + "\r\n", std::string(75, 'a') + soft + "\r\n"},
      // A space kept at the end of a full line is safe before the soft break's "=".
      {std::string(74, 'a') + " b", std::string(74, 'a') + " " + soft + "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.in), c.out) << c.in.size() << " bytes: " << c.in;
}

TEST_F(QuotedPrintableTest, DecoderUndoesEscapesAndSoftBreaks) {
  const std::vector<Case> cases = {
      {"", ""},
      {"a=3Db", "a=b"},
      {"=4a=4A", "JJ"},
      {"caf=C3=A9", "caf\xC3\xA9"},
      {"abc=\r\ndef", "abcdef"},
      {"abc=\ndef", "abcdef"},
      {"abc=\rdef", "abcdef"},
      {"abc=\r", "abc"},
      {"a.b\r\nc", "a.b\r\nc"},
      {"a\nb\rc", "a\nb\rc"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.in;
}

TEST_F(QuotedPrintableTest, DecoderDropsWhiteSpaceOnlyAtLineEnds) {
  const std::vector<Case> cases = {
      {"abc  \r\ndef", "abc\r\ndef"},
      {"abc \t\ndef", "abc\ndef"},
      {"abc  ", "abc"},
      {"  ", ""},
      {"a  b", "a  b"},
      {"a\t b", "a\t b"},
      {"ab =\r\ncd", "ab cd"},
      {"ab \t=20", "ab \t "},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.in;
}

TEST_F(QuotedPrintableTest, DecoderGivesOneByteForEveryMalformedEscape) {
  const std::vector<Case> cases = {
      {"=GG", Bytes({0})},
      {"=4x", "@"},
      {"=x4", Bytes({0x04})},
      {"=A\r\n", Bytes({0xA0, '\n'})},
      {"=", Bytes({0})},
      {"=4", "@"},
      {"a==41", Bytes({'a', 0x04, '1'})},
      // "=" then a space is an escape, not a soft break, even before a line end.
      {"abc= \r\ndef", Bytes({'a', 'b', 'c', 0, '\n', 'd', 'e', 'f'})},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.in;
}

// Inputs of many shapes: runs of plain bytes, white space, line ends, "=", "." and
// high bytes, mixed at random, and plain random bytes.
std::string RandomShapedInput(std::mt19937& random) {
  static const std::string pieces[] = {"a", "Z", " ", "\t", "\r\n", "\r", "\n", "=", ".", "\xFF", "\x00", "  \r\n"};
  std::string input;
  const std::size_t length = random() % 400;
  const bool anyBytes = random() % 4 == 0;
  while (input.size() < length) {
    if (anyBytes) {
      input += static_cast<char>(random());
    } else if (random() % 3 == 0) {
      input += std::string(random() % 90, 'x');
    } else {
      const std::string& piece = pieces[random() % std::size(pieces)];
      input.append(piece.empty() ? std::string(1, '\0') : piece);
    }
  }
  return input;
}

TEST_F(QuotedPrintableTest, RandomInputsKeepShortLinesMatchTheRulesAndRoundTrip) {
  std::mt19937 random(76);
  for (int round = 0; round < 1500; ++round) {
    const std::string input = RandomShapedInput(random);
    const std::string encoded = Encode(input);
    ASSERT_EQ(encoded, reference::EncodeQuotedPrintable(input));
    std::size_t lineStart = 0;
    for (std::size_t end; (end = encoded.find("\r\n", lineStart)) != std::string::npos; lineStart = end + 2) {
      ASSERT_LE(end - lineStart, 76u) << encoded;
    }
    ASSERT_LE(encoded.size() - lineStart, 76u);
    ASSERT_EQ(Decode(encoded), input);
    ASSERT_EQ(Decode(input), reference::DecodeQuotedPrintable(input)) << "decoding arbitrary text";
  }
}

// Every string of up to five bytes over the characters the decoder treats apart.
TEST_F(QuotedPrintableTest, DecoderMatchesTheRulesOnEveryShortString) {
  const std::string alphabet = "=A\r\n \t4x";
  std::vector<std::string> level = {""};
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::string> next;
    for (const std::string& prefix : level) {
      for (char c : alphabet) next.push_back(prefix + c);
    }
    for (const std::string& input : next) ASSERT_EQ(Decode(input), reference::DecodeQuotedPrintable(input)) << input;
    level = std::move(next);
  }
}

}  // namespace
