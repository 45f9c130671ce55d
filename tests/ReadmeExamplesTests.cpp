// The README's examples for host programmers, call for call, with the exact results
// the README prints: a change to a rule shows here before it misleads a reader.

#include <optional>

#include "tests/PluginTest.h"

namespace {

// The table drives one test that makes each example call through the host and compares the result
// byte for byte. A row picks one of three argument lists: a line wrap if one is given, an encoding
// if withUTF8 is set, otherwise the data alone.
struct Example {
  const char* call;
  std::string data;
  std::optional<std::int32_t> lineWrap;  // EncodeBase64's, when the example gives one
  bool withUTF8 = false;                 // decoders: the example names Encodings.UTF8
  std::string result;
};

// 66 bytes make 22 groups, or 88 symbols, so wrapping at 76 leaves 12 symbols on a second line.
const std::string kMinutes = "Minutes of the meeting on 23 December: all six functions are done.";

const Example kExamples[] = {
    {"EncodeBase64", kMinutes, std::nullopt, false,
     "TWludXRlcyBvZiB0aGUgbWVldGluZyBvbiAyMyBEZWNlbWJlcjogYWxsIHNpeCBmdW5jdGlvbnMg\r\nYXJlIGRvbmUu"},
    {"EncodeBase64", kMinutes, 0, false,
     "TWludXRlcyBvZiB0aGUgbWVldGluZyBvbiAyMyBEZWNlbWJlcjogYWxsIHNpeCBmdW5jdGlvbnMgYXJlIGRvbmUu"},
    {"EncodeQuotedPrintable",
     "Gr\xC3\xBC\xC3\x9F"
     "e aus K\xC3\xB6ln.\r\nBis bald! ",
     std::nullopt, false, "Gr=C3=BC=C3=9Fe aus K=C3=B6ln=2E\r\nBis bald!=20"},
    {"EncodeURLComponent",
     "Gr\xC3\xBC\xC3\x9F"
     "e aus K\xC3\xB6ln.pdf",
     std::nullopt, false, "Gr%C3%BC%C3%9Fe%20aus%20K%C3%B6ln.pdf"},
    {"DecodeBase64", "R3LDvMOfZQ==", std::nullopt, true,
     "Gr\xC3\xBC\xC3\x9F"
     "e"},
    {"DecodeURLComponent", "caf%C3%A9+cr%C3%A8me", std::nullopt, true, "caf\xC3\xA9+cr\xC3\xA8me"},
    {"DecodeQuotedPrintable", "Gr=C3=BC=C3=9Fe aus K=C3=B6ln=2E=\r\nBis bald!", std::nullopt, true,
     "Gr\xC3\xBC\xC3\x9F"
     "e aus K\xC3\xB6ln.Bis bald!"},
};

class ReadmeExamplesTest : public PluginTest {};

TEST_F(ReadmeExamplesTest, GiveTheResultsTheReadmeShows) {
  for (const Example& example : kExamples) {
    SCOPED_TRACE(std::string(example.call) + "(\"" + example.data + "\")");
    testhost::String data = testhost::NewString(example.data);
    testhost::Encoding utf8 = testhost::NewEncoding(testhost::kUTF8);
    // The test is whether a wrap was given, not its value, so a row with 0 still passes 0
    // explicitly instead of taking the call without a wrap.
    testhost::String result = example.lineWrap   ? testhost::Call(example.call, data, *example.lineWrap)
                              : example.withUTF8 ? testhost::Call(example.call, data, utf8)
                                                 : testhost::Call(example.call, data);
    // A null result ends the whole test here, before its bytes are read.
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(testhost::Bytes(result), example.result);
    if (example.withUTF8) EXPECT_EQ(testhost::DefinedEncoding(result), utf8);
    // Both strings must go in each round, because the fixture's TearDown expects no live strings.
    testhost::Release(result);
    testhost::Release(data);
  }
}

}  // namespace
