// Percent-encoding of one URL component through the host.

#include <random>
#include <string>
#include <vector>

#include "tests/PluginTest.h"
#include "tests/ReferenceCodecs.h"

namespace {

using URLComponentTest = PluginTest;

// value() makes a call that returned no result fail the test by throwing, so it can't pass for an
// empty string.
std::string Encode(const std::string& in) { return testhost::Run("EncodeURLComponent", in).value(); }
std::string Decode(const std::string& in) { return testhost::Run("DecodeURLComponent", in).value(); }

// Takes an int so that bytes 128 to 255 stay positive and fall outside the ranges. "~" is left out
// although RFC 3986 counts it as unreserved, because this encoder escapes it.
bool Unreserved(int b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' || b == '.';
}

TEST_F(URLComponentTest, EncoderKeepsExactlyTheUnreservedSet) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string encoded = Encode(all);
  // Walks the output in step with the input, by 1 for a kept byte and 3 for an escape. With 65
  // kept and 191 escaped bytes it ends at 638.
  std::size_t at = 0;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    if (Unreserved(b)) {
      ASSERT_EQ(encoded[at], static_cast<char>(b));
      at += 1;
    } else {
      // Upper-case digits, high half first: byte 0x2F must give "%2F".
      const char* digits = "0123456789ABCDEF";
      ASSERT_EQ(encoded.substr(at, 3), std::string({'%', digits[b >> 4], digits[b & 15]}));
      at += 3;
    }
  }
  // Catches extra output after the last byte's encoding.
  EXPECT_EQ(at, encoded.size());
  EXPECT_EQ(Decode(encoded), all);
}

TEST_F(URLComponentTest, EncoderEscapesSpaceTildeAndReservedCharacters) {
  const std::vector<Case> cases = {
      {"", ""},           {" ", "%20"},           {"~", "%7E"},
      {"-_.", "-_."},     {"a+b/c", "a%2Bb%2Fc"}, {"caf\xC3\xA9", "caf%C3%A9"},
      {"100%", "100%25"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.in), c.out) << c.in;
}

TEST_F(URLComponentTest, DecoderTurnsEscapesBackAndCopiesEverythingElse) {
  // In "%%41" the first "%" takes "%4" as its digits, giving 0x04, and the "1" is copied.
  const std::vector<Case> cases = {
      {"", ""},
      {"a%20b", "a b"},
      {"a+b", "a+b"},
      {"%7e%7E", "~~"},
      {"ab%41", "abA"},
      {"100%25", "100%"},
      // The "%" inside an escape is one of its hex positions.
      {"%%41", Bytes({0x04, '1'})},
      {"%4%", "@"},
      // Invalid hex digits count as 0.
      {"%zz", Bytes({0})},
      {"%4x", "@"},
      {"%x4", Bytes({0x04})},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.in;
}

// A "%" among the last two bytes has no room for an escape: it and what follows are
// copied, and nothing beyond the data is read.
TEST_F(URLComponentTest, DecoderCopiesATruncatedEscape) {
  const std::vector<Case> cases = {
      {"%", "%"}, {"100%", "100%"}, {"a%4", "a%4"}, {"%4", "%4"}, {"%%", "%%"}, {"%41%", "A%"}, {"%41%4", "A%4"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.in;
}

TEST_F(URLComponentTest, RandomBytesRoundTripAndDecodeByTheRules) {
  // The fixed seed repeats the same inputs on each run.
  std::mt19937 random(3986);
  // A quarter of these characters are "%", so malformed, overlapping and cut-off escapes are
  // frequent.
  const std::string percentHeavy = "%%4aF0zZ";
  for (int round = 0; round < 1000; ++round) {
    std::string bytes(random() % 300, '\0');
    const bool escapes = round % 2 == 0;
    for (char& c : bytes) c = escapes ? percentHeavy[random() % percentHeavy.size()] : static_cast<char>(random());
    ASSERT_EQ(Decode(Encode(bytes)), bytes);
    // Decodes the raw bytes too, since encoder output holds only well-formed escapes.
    ASSERT_EQ(Decode(bytes), reference::DecodeURLComponent(bytes)) << bytes;
  }
}

}  // namespace
