// An input that changes between the plug-in's measuring pass and its filling pass (a
// host thread writing into it while ZOKABuildString runs): the fill cannot come out
// at the measured length, and the call frame must give null, leave no string alive
// and write nothing past the result. A plug-in built with asserts stops at its
// assert instead, and the test expects that death.

#include <string>
#include <vector>

#include "tests/Operations.h"
#include "tests/PluginTest.h"

namespace {

using Rewrite = testhost::Faults::InputRewrite;

constexpr bool kPluginHasAsserts = TEXTCODECS_PLUGIN_HAS_ASSERTS != 0;

// Every operation whose result length depends on the input's bytes, an input whose
// result is neither the longest nor the shortest of its length, and the byte the host
// writes over all of it for each direction. The decoders' inputs have shapes they make
// no guess for (a Base64 input that begins with its line break, a quoted-printable one
// that ends with "="), so that they measure first.
struct ChangingInput {
  const char* operation;
  std::string input;
  char longerByte;
  char shorterByte;
};

const std::vector<ChangingInput> kChangingInputs = {
    {"DecodeBase64", "\r\nZm9vYmE=", 'A', '\n'},   {"EncodeQuotedPrintable", "a=b.c", '=', 'a'},
    {"DecodeQuotedPrintable", "a=3Db=", 'a', ' '}, {"EncodeURLComponent", "a b~c", ' ', 'a'},
    {"DecodeURLComponent", "ab%41cd", 'a', '%'},
};

class InputChangeDeathTest : public PluginTest,
                             public ::testing::WithParamInterface<std::tuple<ChangingInput, Rewrite>> {};

TEST_P(InputChangeDeathTest, GivesNullAndLeavesNothingBehind) {
  const auto& [row, rewrite] = GetParam();
  const std::string rewritten(row.input.size(), rewrite == Rewrite::kLonger ? row.longerByte : row.shorterByte);
  const std::size_t measured = ReferenceResult(row.operation, row.input).size();
  const std::size_t filled = ReferenceResult(row.operation, rewritten).size();
  ASSERT_TRUE(rewrite == Rewrite::kLonger ? filled > measured : filled < measured) << "the rewrite changes the length";

  testhost::SetFaults({.rewriteInputWhileBuilding = rewrite});
  testhost::String data = testhost::NewString(row.input);
  if (kPluginHasAsserts) {
    EXPECT_DEATH(testhost::Call(row.operation, data), "measured length");
  } else {
    EXPECT_EQ(testhost::Call(row.operation, data), nullptr);
    EXPECT_EQ(testhost::Bytes(data), rewritten) << "the host rewrote the input";
    EXPECT_EQ(testhost::LiveStrings(), 1u) << "only the input is alive";
  }
  // The fixture's check of the violations covers the result's canary: the host checks
  // it when the plug-in lets the result go, and in hostile mode a page it cannot write
  // follows the canary.
  testhost::Release(data);
}

INSTANTIATE_TEST_SUITE_P(Operations, InputChangeDeathTest,
                         ::testing::Combine(::testing::ValuesIn(kChangingInputs),
                                            ::testing::Values(Rewrite::kLonger, Rewrite::kShorter)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).operation) +
                                  (std::get<1>(info.param) == Rewrite::kLonger ? "_Longer" : "_Shorter");
                         });

}  // namespace
