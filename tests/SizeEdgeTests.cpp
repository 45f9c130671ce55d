// Results at the edge of the host's 32-bit lengths: the largest input whose result
// still fits in 2^31 - 1 bytes gives that result whole, one more input byte gives
// null. The inputs are real bytes (untouched zero pages, or one pattern mapped over
// and over), so the plug-in reads every byte it claims to; the results, up to 2 GiB,
// live in pages the host commits as they are written.
//
// Suites named Large* write gigabytes, a few seconds each natively and up to a
// minute under qemu; they carry the CTest label "large" and are left out of the
// default run. Suites named Scan* build nothing big but read gigabytes, a second or
// two each natively: they run in every native run, and with the large tests under
// qemu. They hold the limit itself, for every codec, where a large test would have
// to build it: a host that fails to build lets them see the length asked for.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/Operations.h"
#include "tests/PluginTest.h"

namespace {

constexpr std::size_t kMaxResult = 0x7FFFFFFF;
constexpr std::size_t kTwoGiB = std::size_t{1} << 31;
constexpr std::size_t kFourGiB = std::size_t{1} << 32;

// -- Encoders of zero bytes ---------------------------------------------------------

struct EncoderEdge {
  const char* label;
  const char* operation;
  std::int32_t lineWrap;       // EncodeBase64's only
  std::size_t largestFitting;  // zero bytes whose result still fits
  std::size_t resultLength;    // of those
};

// Worked out from each format's rules; EncodedLengthOfZeros shows the working and
// the test below holds it to the reference codecs.
const std::vector<EncoderEdge> kEncoderEdges = {
    // 4 symbols per 3 bytes: 536870911 groups fill 2147483644 bytes, one more byte starts a group too many.
    {"Base64_NoBreaks", "EncodeBase64", 0, 1610612733, 2147483644},
    // 78 bytes per 19 groups: 27531841 full lines, then 12 groups (48 bytes) of a last line.
    {"Base64_Wrap76", "EncodeBase64", 76, 1569314973, 2147483646},
    // 6 bytes per group.
    {"Base64_Wrap4", "EncodeBase64", 4, 1073741823, 2147483646},
    // Every zero byte becomes "%00".
    {"URLComponent", "EncodeURLComponent", 0, 715827882, 2147483646},
    // "=00" 23 times, then a soft break before the escape that would start at column 69:
    // 72 bytes per 23 input bytes, no soft break after the last.
    {"QuotedPrintable", "EncodeQuotedPrintable", 0, 686001721, 2147483646},
};

bool IsBase64(const EncoderEdge& edge) { return std::string(edge.operation) == "EncodeBase64"; }

// The length of the encoding of `n` zero bytes.
std::size_t EncodedLengthOfZeros(const EncoderEdge& edge, std::size_t n) {
  const std::string operation = edge.operation;
  if (operation == "EncodeURLComponent") return 3 * n;
  if (operation == "EncodeQuotedPrintable") return n == 0 ? 0 : 3 * n + 3 * ((n - 1) / 23);
  const std::size_t symbols = (n + 2) / 3 * 4;
  const std::size_t wrap = edge.lineWrap >= 4 ? static_cast<std::size_t>(edge.lineWrap) / 4 * 4 : 0;
  return symbols + (wrap > 0 ? symbols / wrap * 2 : 0);
}

// Byte `i` of the encoding of any number of zero bytes (whole groups: the edges above
// are multiples of 3).
unsigned char EncodedZerosAt(const EncoderEdge& edge, std::size_t i) {
  const std::string operation = edge.operation;
  if (operation == "EncodeURLComponent") return "%00"[i % 3];
  if (operation == "EncodeQuotedPrintable") {
    const std::size_t column = i % 72;
    return column < 69 ? "=00"[column % 3] : "=\r\n"[column - 69];
  }
  if (edge.lineWrap < 4) return 'A';
  const std::size_t wrap = static_cast<std::size_t>(edge.lineWrap) / 4 * 4;
  const std::size_t column = i % (wrap + 2);
  return column < wrap ? 'A' : "\r\n"[column - wrap];
}

testhost::String CallEncoder(const EncoderEdge& edge, testhost::String data) {
  return IsBase64(edge) ? testhost::Call(edge.operation, data, edge.lineWrap) : testhost::Call(edge.operation, data);
}

bool SomethingWasBuilt() {
  for (const testhost::HostCall& call : testhost::CallLog()) {
    if (call.function == "ZOKABuildString") return true;
  }
  return false;
}

// Checks a huge result in place: its length, its first and last 4 KiB, and a few
// thousand bytes spread over the rest at every phase of the line structure.
template <typename ExpectedAt>
void ExpectBytes(testhost::String result, std::size_t length, ExpectedAt expectedAt) {
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(testhost::Length(result), length);
  const unsigned char* bytes = testhost::BytesAddress(result);
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < 4096 && i < length; ++i) positions.push_back(i);
  for (std::size_t i = length > 4096 ? length - 4096 : 0; i < length; ++i) positions.push_back(i);
  for (std::size_t k = 0; k < 4096; ++k) positions.push_back((length / 4096 * k + k % 97) % length);
  for (std::size_t i : positions) {
    ASSERT_EQ(static_cast<int>(bytes[i]), static_cast<int>(expectedAt(i))) << "at byte " << i << " of " << length;
  }
}

class EncoderEdgeTest : public PluginTest, public ::testing::WithParamInterface<EncoderEdge> {};

TEST_P(EncoderEdgeTest, EdgeIsWhereTheRulesPutIt) {
  const EncoderEdge& edge = GetParam();
  for (std::size_t n = 0; n <= 300; ++n) {
    const std::string encoded = ReferenceResult(edge.operation, std::string(n, '\0'), edge.lineWrap);
    ASSERT_EQ(EncodedLengthOfZeros(edge, n), encoded.size()) << n << " zero bytes";
    if (n % 3 == 0) {
      for (std::size_t i = 0; i < encoded.size(); ++i) ASSERT_EQ(EncodedZerosAt(edge, i), encoded[i]) << i;
    }
  }
  EXPECT_EQ(EncodedLengthOfZeros(edge, edge.largestFitting), edge.resultLength);
  EXPECT_LE(edge.resultLength, kMaxResult);
  EXPECT_GT(EncodedLengthOfZeros(edge, edge.largestFitting + 1), kMaxResult);
}

TEST_P(EncoderEdgeTest, OneByteMoreGivesNullAndBuildsNothing) {
  const EncoderEdge& edge = GetParam();
  testhost::String data = testhost::NewZeroString(edge.largestFitting + 1);
  testhost::ClearLogs();
  EXPECT_EQ(CallEncoder(edge, data), nullptr);
  EXPECT_FALSE(SomethingWasBuilt());
  testhost::Release(data);
}

INSTANTIATE_TEST_SUITE_P(Edges, EncoderEdgeTest, ::testing::ValuesIn(kEncoderEdges),
                         [](const auto& info) { return std::string(info.param.label); });

using SizeLimitTest = PluginTest;

// Inputs of 2^31 bytes or more can only give results as long: all null, and a length
// cut to 32 bits (4 GiB + 1 read as 1) would show as a result.
TEST_F(SizeLimitTest, EncodersTurnDownInputsOf2GiBAndMore) {
  for (const char* operation : {"EncodeBase64", "EncodeQuotedPrintable", "EncodeURLComponent"}) {
    for (const std::size_t length : {kTwoGiB, kTwoGiB + 1, kFourGiB + 1}) {
      testhost::String data = testhost::NewZeroString(length);
      testhost::ClearLogs();
      EXPECT_EQ(testhost::Call(operation, data), nullptr) << operation << " of " << length << " bytes";
      EXPECT_FALSE(SomethingWasBuilt());
      testhost::Release(data);
    }
  }
}

// Decoders take inputs however long: a "=" ends Base64 data, so these inputs beyond
// 2 GiB give three bytes. A length cut to 32 bits (4 GiB + 3 read as 3, "QUJ") would
// give two.
TEST_F(SizeLimitTest, DecodersTakeInputsOf2GiBAndMore) {
  struct Row {
    const char* operation;
    const char* pattern;
    std::size_t length;
    std::string result;
  };
  for (const Row& row : {
           Row{"DecodeBase64", "QUJD=", kTwoGiB, "ABC"},
           Row{"DecodeBase64", "QUJD=", kFourGiB + 3, "ABC"},
       }) {
    testhost::String data = testhost::NewRepeatedString(row.pattern, row.length);
    testhost::String result = testhost::Call(row.operation, data);
    ASSERT_NE(result, nullptr) << row.operation << " of " << row.length << " bytes";
    EXPECT_EQ(testhost::Bytes(result), row.result) << row.operation << " of " << row.length << " bytes";
    testhost::Release(result);
    testhost::Release(data);
  }
}

using LargeEncoderEdgeTest = EncoderEdgeTest;

TEST_P(LargeEncoderEdgeTest, LargestFittingInputGivesTheWholeResult) {
  const EncoderEdge& edge = GetParam();
  testhost::String data = testhost::NewZeroString(edge.largestFitting);
  testhost::String result = CallEncoder(edge, data);
  ExpectBytes(result, edge.resultLength, [&](std::size_t i) { return EncodedZerosAt(edge, i); });
  if (IsBase64(edge)) EXPECT_EQ(testhost::ByteAfterEnd(result), 0);
  testhost::Release(result);
  testhost::Release(data);
}

INSTANTIATE_TEST_SUITE_P(Edges, LargeEncoderEdgeTest, ::testing::ValuesIn(kEncoderEdges),
                         [](const auto& info) { return std::string(info.param.label); });

// -- Decoders of inputs beyond 2^31 bytes ---------------------------------------------

struct DecoderInput {
  const char* label;
  const char* operation;
  std::string pattern;  // repeated from the first byte on
  std::size_t length;
  std::size_t resultLength;
  unsigned char resultByte;  // every byte of the result
};

// Base64: "A" is the symbol of value 0, so every decoded byte is 0; a line of 62 "A"
// and CR LF holds 62 symbols in 64 bytes.
constexpr std::size_t kBase64Lines = kTwoGiB / 64;
const std::vector<DecoderInput> kDecoderInputs = {
    // 2^31 + 62 bytes: 2^25 lines and 62 symbols more.
    {"Base64_LinesBeyond2GiB", "DecodeBase64", std::string(62, 'A') + "\r\n", kTwoGiB + 62,
     (kBase64Lines * 62 + 62) * 3 / 4, 0},
    // 2863311530 symbols give 2147483647.5 bytes' worth of bits: the largest result there is.
    {"Base64_SymbolsToTheLimit", "DecodeBase64", "A", 2863311530, kMaxResult, 0},
    // "%41" is "A": 715827883 escapes in 2^31 + 1 bytes.
    {"URLComponent_Beyond2GiB", "DecodeURLComponent", "%41", 3 * std::size_t{715827883}, 715827883, 'A'},
    // 23 escapes and a soft break, 72 bytes to 23 "A".
    {"QuotedPrintable_Beyond2GiB", "DecodeQuotedPrintable",
     [] {
       std::string line;
       for (int i = 0; i < 23; ++i) line += "=41";
       return line + "=\r\n";
     }(),
     72 * std::size_t{29826162}, 23 * std::size_t{29826162}, 'A'},
    // No escape: the result is as long as the input, the largest there is.
    {"URLComponent_LettersToTheLimit", "DecodeURLComponent", "x", kMaxResult, kMaxResult, 'x'},
};

class LargeDecoderTest : public PluginTest, public ::testing::WithParamInterface<DecoderInput> {
  // DefineEncoding's copy would double the gigabytes these hold; the frame up to the
  // built result is what is tested here.
  testhost::Faults LoadFaults() override { return {.unloadableMethods = {testhost::kDefineEncodingDeclaration}}; }
};

TEST_P(LargeDecoderTest, DecodesInputsBeyond2GiBWhoseResultFits) {
  const DecoderInput& input = GetParam();
  testhost::String data = testhost::NewRepeatedString(input.pattern, input.length);
  testhost::ClearLogs();
  testhost::String result = testhost::Call(input.operation, data);
  if (input.resultLength == 0) {
    EXPECT_EQ(result, nullptr);
    EXPECT_FALSE(SomethingWasBuilt());
  } else {
    ExpectBytes(result, input.resultLength, [&](std::size_t) { return input.resultByte; });
  }
  testhost::Release(result);
  testhost::Release(data);
}

INSTANTIATE_TEST_SUITE_P(Inputs, LargeDecoderTest, ::testing::ValuesIn(kDecoderInputs),
                         [](const auto& info) { return std::string(info.param.label); });

// The largest result there is, from an encoder: every letter stands for itself.
using LargeLimitTest = PluginTest;

TEST_F(LargeLimitTest, LettersEncodeToTheLimit) {
  testhost::String data = testhost::NewRepeatedString("x", kMaxResult);
  testhost::String result = testhost::Call("EncodeURLComponent", data);
  ExpectBytes(result, kMaxResult, [](std::size_t) { return 'x'; });
  EXPECT_EQ(testhost::ByteAfterEnd(result), 0);
  testhost::Release(result);
  testhost::Release(data);
}

// -- Scans: the length asked of the host, and results over the limit -----------------

struct ScanInput {
  std::string label;
  std::string operation;
  std::string pattern;  // repeated from the first byte on
  std::size_t length;
  std::size_t asked;  // the result length the plug-in asks the host for; 0: it asks for none
};

const std::vector<ScanInput> kScanInputs = [] {
  std::vector<ScanInput> inputs = {
      // The largest result there is; the decoders' come with the large tests' inputs below.
      {"URLComponent_EncodesToTheLimit", "EncodeURLComponent", "x", kMaxResult, kMaxResult},
      // One byte over the limit.
      {"Base64_OneSymbolTooMany", "DecodeBase64", "A", 2863311531, 0},
      {"URLComponent_OneByteTooMany", "DecodeURLComponent", "x", kTwoGiB, 0},
      {"URLComponent_ResultTooLong", "DecodeURLComponent", "x", kTwoGiB + 2, 0},
      // Soft breaks give nothing; 2^31 + 2 bytes end in a lone "=", which gives 0x00.
      {"QuotedPrintable_SoftBreaksBeyond2GiB", "DecodeQuotedPrintable", "=\r\n", kTwoGiB + 2, 1},
      // Counts of more than 2^32: a 32-bit count would wrap to 4 symbols (3 bytes) and 1 byte.
      {"Base64_SymbolsBeyond32Bits", "DecodeBase64", "A", kFourGiB + 4, 0},
      {"URLComponent_BytesBeyond32Bits", "DecodeURLComponent", "x", kFourGiB + 1, 0},
      {"QuotedPrintable_BytesBeyond32Bits", "DecodeQuotedPrintable", "x", kFourGiB + 1, 0},
  };
  // The large tests' inputs, measured without building their results.
  for (const EncoderEdge& edge : kEncoderEdges) {
    if (!IsBase64(edge)) {
      inputs.push_back({std::string(edge.label) + "_EdgeInput", edge.operation, std::string(1, '\0'),
                        edge.largestFitting, edge.resultLength});
    }
  }
  for (const DecoderInput& input : kDecoderInputs) {
    inputs.push_back(
        {std::string(input.label) + "_Measured", input.operation, input.pattern, input.length, input.resultLength});
  }
  return inputs;
}();

class ScanLimitTest : public PluginTest, public ::testing::WithParamInterface<ScanInput> {};

TEST_P(ScanLimitTest, AsksForTheWholeResultOrNothing) {
  const ScanInput& input = GetParam();
  testhost::String data = testhost::NewRepeatedString(input.pattern, input.length);
  testhost::SetFaults({.buildStringFails = true});
  testhost::ClearLogs();
  EXPECT_EQ(testhost::Call(input.operation, data), nullptr);
  testhost::SetFaults({});
  std::vector<std::int64_t> asked;
  for (const testhost::HostCall& call : testhost::CallLog()) {
    if (call.function == "ZOKABuildString") asked.push_back(call.value);
  }
  if (input.asked == 0) {
    EXPECT_EQ(asked, std::vector<std::int64_t>{}) << "a result over the limit";
  } else {
    EXPECT_EQ(asked, std::vector<std::int64_t>{static_cast<std::int64_t>(input.asked)});
  }
  testhost::Release(data);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ScanLimitTest, ::testing::ValuesIn(kScanInputs),
                         [](const auto& info) { return info.param.label; });

}  // namespace
