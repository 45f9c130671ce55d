// Base64 through the host: the standard's vectors, line breaks, the lenient decoder
// and round trips of random bytes.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/Operations.h"
#include "tests/PluginTest.h"
#include "tests/Printable.h"

namespace {

using Base64Test = PluginTest;

struct Vector {
  std::string plain;
  std::string encoded;
};

// RFC 4648, section 10.
const std::vector<Vector> kStandardVectors = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST_F(Base64Test, EncodesTheStandardVectorsWithAndWithoutBreaks) {
  for (const Vector& v : kStandardVectors) {
    // Widths 0 to 3 round down to no wrapping, and 76 is longer than the longest encoding here (8
    // symbols), so the same text is expected at all five widths.
    for (std::int32_t lineWrap : {0, 1, 2, 3, 76}) {
      EXPECT_EQ(testhost::Run("EncodeBase64", v.plain, lineWrap), v.encoded) << v.plain << " wrap " << lineWrap;
    }
    // With the width left out, the declared default of 76 applies, and these encodings are too
    // short to reach it.
    EXPECT_EQ(testhost::Run("EncodeBase64", v.plain), v.encoded) << v.plain << " default wrap";
    EXPECT_EQ(testhost::Run("DecodeBase64", v.encoded), v.plain) << v.encoded;
  }
}

TEST_F(Base64Test, WritesAZeroByteAfterTheEncoding) {
  for (const char* plain : {"", "f", "foobar"}) {
    testhost::String data = testhost::NewString(plain);
    // Wrapping at 4 makes the three results 0, 6 and 12 bytes long, so the zero is looked for
    // after an empty result and after a closing line break as well.
    testhost::String encoded = testhost::Call("EncodeBase64", data, 4);
    EXPECT_EQ(testhost::ByteAfterEnd(encoded), 0) << plain;
    testhost::Release(encoded);
    testhost::Release(data);
  }
}

struct Wrapping {
  std::string plain;
  std::int32_t lineWrap;
  std::string encoded;
};

// The width is rounded down to a multiple of four, so 5 breaks like 4. A break follows a full line
// even when nothing comes after it: the 8 symbols of "foobar" end in a break at width 8 but have
// none at width 12. Negative widths turn wrapping off, and INT32_MAX is just a line that never
// fills.
TEST_F(Base64Test, BreaksLinesAfterEveryFullLineIncludingTheLast) {
  const std::string a57(57, 'a'), a58(58, 'a');
  const std::vector<Wrapping> cases = {
      {"foo", 5, "Zm9v\r\n"},
      {"foobar", 5, "Zm9v\r\nYmFy\r\n"},
      {"foobar", 4, "Zm9v\r\nYmFy\r\n"},
      {"foobar", 8, "Zm9vYmFy\r\n"},
      {"foobar", 12, "Zm9vYmFy"},
      {"fooba", 4, "Zm9v\r\nYmE=\r\n"},
      {"foobar", -1, "Zm9vYmFy"},
      {"foobar", -4, "Zm9vYmFy"},
      {"foobar", INT32_MIN, "Zm9vYmFy"},
      {"foobar", INT32_MAX, "Zm9vYmFy"},
  };
  for (const Wrapping& c : cases) {
    EXPECT_EQ(testhost::Run("EncodeBase64", c.plain, c.lineWrap), c.encoded) << c.plain << " wrap " << c.lineWrap;
  }
  // 57 bytes are 19 groups, or 76 symbols: exactly one full line, plus its two break bytes, makes
  // 78.
  const std::string full = testhost::Run("EncodeBase64", a57, 76).value();
  EXPECT_EQ(full.size(), 78u);
  EXPECT_EQ(full.substr(76), "\r\n");
  // One byte more starts a twentieth group: 80 symbols and one break make 82, with the padded
  // group alone on the second line.
  const std::string over = testhost::Run("EncodeBase64", a58, 76).value();
  EXPECT_EQ(over.size(), 82u);
  EXPECT_EQ(over.substr(76), "\r\nYQ==");
  // 77, 78 and 79 all round down to 76, so their output must be identical to it.
  for (std::int32_t same : {77, 78, 79}) EXPECT_EQ(testhost::Run("EncodeBase64", a58, same), over);
  EXPECT_EQ(testhost::Run("EncodeBase64", a58), over) << "76 when left out";
}

struct Lenient {
  std::string encoded;
  std::string plain;
};

// Symbols left over at the end give the whole bytes their bits hold: two symbols (12 bits) give
// one byte, three (18 bits) give two, and a single one (6 bits) gives none, so "Zm9vY" is still
// "foo". The URL-safe '-' and '_' count as junk here, not as symbols.
TEST_F(Base64Test, DecoderSkipsNonSymbolsAndStopsAtTheFirstPad) {
  const std::vector<Lenient> cases = {
      {"Zm9v\r\nYmFy", "foobar"},
      {"Zm 9vYmFy", "foobar"},
      {"Zm9v=YmFy", "foo"},
      {"Z", ""},
      {"Zg", "f"},
      {"Zg==", "f"},
      {"Zm9", "fo"},
      {"Zm9vY", "foo"},
      {"-_Zm9v", "foo"},
      {"=Zm9v", ""},
      {Bytes({0x80, 'Z', 0xFF, 'm', 0, '9', 0x7F, 'v'}), "foo"},
      {"Z\r\nm\r\n9\r\nv\r\n", "foo"},
      {"!!!!", ""},
      {"Zm9vYmFyZm9vYmFy====", "foobarfoobar"},
  };
  for (const Lenient& c : cases) EXPECT_EQ(testhost::Run("DecodeBase64", c.encoded), c.plain) << c.encoded;
}

// Long inputs are first decoded at the length their shape gives: one string built when
// that is right; when junk makes it wrong, that string let go and the right one built.
TEST_F(Base64Test, DecodesLongInputsOfAnyShapeWithOneStringLeft) {
  // The fixed seed makes every run use the same bytes, so a failure can be repeated.
  std::mt19937 random(20261224);
  std::string plain(1000, '\0');
  for (char& c : plain) c = static_cast<char>(random());
  // 1000 bytes make 1336 symbols, which hold 17 full lines of 76, so the wrapped text is 1370
  // bytes long.
  const std::string lines = testhost::Run("EncodeBase64", plain, 76).value();
  const std::string unbroken = testhost::Run("EncodeBase64", plain, 0).value();
  struct Shape {
    std::string encoded;
    std::size_t builds;
  };
  // The first three shapes are regular, a closing break included. The last two put two extra bytes
  // at offset 500, which the guessed length does not allow for, so a second build is expected.
  const std::vector<Shape> shapes = {
      {lines, 1},
      {unbroken, 1},
      {unbroken + "\r\n", 1},
      {std::string(lines).insert(500, " \t"), 2},
      {std::string(unbroken).insert(500, "\r\n"), 2},
  };
  for (const Shape& shape : shapes) {
    testhost::String data = testhost::NewString(shape.encoded);
    // Clearing here leaves out the builds made by the encoder calls above and by earlier shapes.
    testhost::ClearLogs();
    testhost::String result = testhost::Call("DecodeBase64", data);
    EXPECT_EQ(testhost::Bytes(result), plain);
    std::size_t builds = 0;
    for (const testhost::HostCall& call : testhost::CallLog()) builds += call.function == "ZOKABuildString";
    EXPECT_EQ(builds, shape.builds) << testprint::Printable(shape.encoded);
    EXPECT_EQ(testhost::LiveStrings(), 2u) << "the input and its one result";
    testhost::Release(result);
    testhost::Release(data);
  }
}

// A guessed build meets the host's faults as a measured one does: a host that builds
// no string is asked once and gives null; a result without bytes gives null and
// leaves nothing alive; an input rewritten while its result is built is measured
// again and decoded as it then stands.
TEST_F(Base64Test, GuessedBuildsMeetTheHostsFaults) {
  std::mt19937 random(20261225);
  std::string plain(1000, '\0');
  for (char& c : plain) c = static_cast<char>(random());
  const std::string lines = testhost::Run("EncodeBase64", plain, 76).value();
  // Runs one decode under the given faults and checks the number of builds and of live strings.
  // The faults are set once the input exists and lifted before the result is read, so they act on
  // the operation alone.
  const auto call = [&](const testhost::Faults& faults, std::size_t builds) {
    testhost::String data = testhost::NewString(lines);
    testhost::SetFaults(faults);
    testhost::ClearLogs();
    testhost::String result = testhost::Call("DecodeBase64", data);
    testhost::SetFaults({});
    std::size_t asked = 0;
    for (const testhost::HostCall& call : testhost::CallLog()) asked += call.function == "ZOKABuildString";
    EXPECT_EQ(asked, builds);
    EXPECT_EQ(testhost::LiveStrings(), result != nullptr ? 2u : 1u) << "the input and at most one result";
    std::optional<std::string> bytes;
    if (result != nullptr) bytes = testhost::Bytes(result);
    testhost::Release(result);
    testhost::Release(data);
    return bytes;
  };
  EXPECT_EQ(call({.buildStringFails = true}, 1), std::nullopt);
  EXPECT_EQ(call({.builtBytesUnavailable = true}, 1), std::nullopt);
  using Rewrite = testhost::Faults::InputRewrite;
  // The rewritten input is expected to read as 1370 letters 'A': 342 whole groups and two symbols
  // over give 1026 + 1 = 1027 zero bytes, more than the 1000 the original text decodes to.
  EXPECT_EQ(call({.rewriteInputWhileBuilding = Rewrite::kLonger}, 2),
            ReferenceResult("DecodeBase64", std::string(lines.size(), 'A')));
  // An empty string is expected, not null: the input became shorter, but the build itself
  // succeeded.
  EXPECT_EQ(call({.rewriteInputWhileBuilding = Rewrite::kShorter}, 2), "");
}

TEST_F(Base64Test, EveryByteValueRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string encoded = testhost::Run("EncodeBase64", all, 0).value();
  EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");
  // 256 bytes are 85 groups and one byte over, so the tail is FC FD FE as "/P3+" and FF as "/w==".
  // It covers both '+' and '/' as well as the padding.
  EXPECT_EQ(encoded.substr(encoded.size() - 8), "/P3+/w==");
  EXPECT_EQ(testhost::Run("DecodeBase64", encoded), all);
}

// Every length up to a few lines, with widths that break inside and at group edges.
TEST_F(Base64Test, RandomBytesRoundTripAtEveryLengthAndWidth) {
  std::mt19937 random(20261222);
  for (std::size_t length = 0; length < 300; ++length) {
    std::string plain(length, '\0');
    for (char& c : plain) c = static_cast<char>(random());
    for (std::int32_t lineWrap : {-7, 0, 4, 5, 8, 13, 64, 76, 1000}) {
      SCOPED_TRACE("length " + std::to_string(length) + " wrap " + std::to_string(lineWrap));
      const std::string encoded = testhost::Run("EncodeBase64", plain, lineWrap).value();
      // Clearing the two low bits rounds down for negative widths too: 13 becomes 12 and -7
      // becomes -8, which the test for a positive width below treats as no wrapping.
      const std::int64_t wrap = lineWrap & ~3;
      std::size_t symbols = (length + 2) / 3 * 4;
      // Each full line adds two bytes. For length 10 and width 5: 16 symbols, wrapped at 4, have 4
      // breaks, so 24 bytes.
      std::size_t expectedSize = symbols + (wrap > 0 ? symbols / static_cast<std::size_t>(wrap) * 2 : 0);
      ASSERT_EQ(encoded.size(), expectedSize);
      if (wrap > 0) {
        // Steps from line start to line start, a line being its symbols plus two break bytes. A
        // last line that is not full ends the loop, since no break follows it.
        for (std::size_t at = 0; at + static_cast<std::size_t>(wrap) < encoded.size();
             at += static_cast<std::size_t>(wrap) + 2) {
          ASSERT_EQ(encoded.substr(at + static_cast<std::size_t>(wrap), 2), "\r\n");
        }
      }
      ASSERT_EQ(testhost::Run("DecodeBase64", encoded), plain);
    }
  }
}

}  // namespace
