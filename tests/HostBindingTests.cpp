// Loading, registration, lazy binding of host services and the call frame that every
// operation follows, seen from the host's side.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/Operations.h"
#include "tests/PluginTest.h"

namespace {

using testhost::CallLog;
using testhost::Faults;
using testhost::HostCall;

// The order matters: the load test compares these with the registered methods position by
// position, and their count gives the number of registrations expected. The text must match
// exactly, down to the lower-case "as" before TextEncoding.
const std::vector<std::string> kDeclarations = {
    "EncodeBase64(data As String, lineWrap As Integer = 76) As String",
    "DecodeBase64(data As String, encoding as TextEncoding = nil) As String",
    "EncodeQuotedPrintable(data As String) As String",
    "DecodeQuotedPrintable(data As String, encoding as TextEncoding = nil) As String",
    "EncodeURLComponent(data As String) As String",
    "DecodeURLComponent(data As String, encoding as TextEncoding = nil) As String",
};

// One row for each exported operation. The `decoder` flag picks which checks apply: an encoder's
// result is tagged through ZOKASetStringEncoding, a decoder's goes through DefineEncoding.
struct Operation {
  std::string name;
  bool decoder;
  std::string sampleInput;
  std::string sampleOutput;
  std::uint32_t encodingCode;  // an encoder's tag
};

// The samples touch the less obvious rules: quoted-printable escapes the dot and drops a soft line
// break, and the URL decoder takes lower-case hex and leaves '+' as it is. Decoders have 0 as
// their code, which no check reads. A decoder sample must also be one that needs a single build,
// because the call frame test expects exactly one.
const std::vector<Operation> kOperations = {
    {"EncodeBase64", false, "Zm9vYmFy", "Wm05dlltRnk=", testhost::kUTF8},
    {"DecodeBase64", true, "Zm9vYmFy", "foobar", 0},
    {"EncodeQuotedPrintable", false, "caf\xC3\xA9 a.b", "caf=C3=A9 a=2Eb", testhost::kUSASCII},
    {"DecodeQuotedPrintable", true, "caf=C3=A9 =\r\na=2Eb", "caf\xC3\xA9 a.b", 0},
    {"EncodeURLComponent", false, "a b~c", "a%20b%7Ec", testhost::kUSASCII},
    {"DecodeURLComponent", true, "a%20b+%7e", "a b+~", 0},
};

std::vector<std::string> Functions(const std::vector<HostCall>& calls) {
  std::vector<std::string> names;
  for (const HostCall& call : calls) names.push_back(call.function);
  return names;
}

// Matches on the handle, not on the bytes, so two strings with equal content are counted apart.
long CountCalls(const std::vector<HostCall>& calls, const std::string& function, testhost::String s) {
  return std::count_if(calls.begin(), calls.end(),
                       [&](const HostCall& call) { return call.function == function && call.string == s; });
}

// -- Load and registration ------------------------------------------------------

using LoadTest = PluginTest;

// The log is read without being cleared first, because the load whose calls it checks is over when
// the body starts. One version report and six registrations make seven entries.
TEST_F(LoadTest, ReportsVersion13ThenRegistersEveryRecordInOrder) {
  const std::vector<std::string> calls = Functions(CallLog());
  std::vector<std::string> expected = {"RegisterPluginVersion"};
  expected.insert(expected.end(), kDeclarations.size(), "PluginRegisterMethod");
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(testhost::ReportedVersions(), std::vector<std::int32_t>{13});

  const std::vector<testhost::RegisteredMethod> methods = testhost::RegisteredMethods();
  ASSERT_EQ(methods.size(), kDeclarations.size());
  for (std::size_t i = 0; i < methods.size(); ++i) {
    SCOPED_TRACE(kDeclarations[i]);
    EXPECT_EQ(methods[i].declaration, kDeclarations[i]);
    EXPECT_NE(methods[i].function, nullptr);
    // The remaining words are pinned along with the flags, so a record whose layout shifted fails
    // here even if its declaration still reads correctly.
    EXPECT_EQ(methods[i].wordAt8, 0u);
    EXPECT_EQ(methods[i].flags, 4u);
    EXPECT_EQ(methods[i].wordAt28, 0u);
    EXPECT_EQ(methods[i].wordAt32, 0u);
    EXPECT_EQ(methods[i].wordAt40, 0u);
  }
}

// Six methods are registered but the name is looked up once: a service that was found is kept and
// used again.
TEST_F(LoadTest, AsksTheResolverForExactlyTwoNames) {
  EXPECT_EQ(testhost::ResolverRequests(), (std::vector<std::string>{"RegisterPluginVersion", "PluginRegisterMethod"}));
}

TEST_F(LoadTest, RecordsStayValidAfterLoad) {
  // The host may keep the record pointers: they must still hold what was registered.
  for (const HostCall& call : CallLog()) {
    if (call.function != "PluginRegisterMethod") continue;
    const auto* record = static_cast<const unsigned char*>(call.pointer);
    const auto methods = testhost::RegisteredMethods();
    // Compares the memory the logged pointer leads to now with the bytes the host holds for its
    // registered methods. Any match will do, since the order of the records is checked in the test
    // above.
    const bool matches = std::any_of(methods.begin(), methods.end(), [&](const testhost::RegisteredMethod& m) {
      return std::equal(m.recordBytes.begin(), m.recordBytes.end(), record);
    });
    EXPECT_TRUE(matches);
  }
}

// The fault has to come through LoadFaults: the lookups it disturbs happen while the plug-in
// loads, so SetFaults in a test body would be too late.
class LoadWithoutRegisterMethodTest : public PluginTest {
  Faults LoadFaults() override { return {.unknownNames = {"PluginRegisterMethod"}}; }
};

// A failed lookup is not remembered, so the resolver is asked for PluginRegisterMethod six times,
// once per record, where a successful load asks once. The version report does not depend on it and
// still arrives.
TEST_F(LoadWithoutRegisterMethodTest, AsksAgainAtEachRegistrationAndStillReturns) {
  std::vector<std::string> expected = {"RegisterPluginVersion"};
  expected.insert(expected.end(), kDeclarations.size(), "PluginRegisterMethod");
  EXPECT_EQ(testhost::ResolverRequests(), expected);
  EXPECT_TRUE(testhost::RegisteredMethods().empty());
  EXPECT_EQ(testhost::ReportedVersions(), std::vector<std::int32_t>{13});
}

class LoadWithoutVersionTest : public PluginTest {
  Faults LoadFaults() override { return {.unknownNames = {"RegisterPluginVersion"}}; }
};

// The two load services are independent: without the version function the load goes on, and all
// six methods are still registered.
TEST_F(LoadWithoutVersionTest, SkipsTheVersionAndRegistersAnyway) {
  EXPECT_TRUE(testhost::ReportedVersions().empty());
  EXPECT_EQ(testhost::RegisteredMethods().size(), kDeclarations.size());
}

// -- Lazy binding ---------------------------------------------------------------

using BindingTest = PluginTest;

TEST_F(BindingTest, LooksEachServiceUpOnceAtFirstUse) {
  // Drops the two names asked for while loading, so that what follows is the first operation's
  // lookups alone.
  testhost::ClearLogs();
  ASSERT_EQ(testhost::Run("EncodeBase64", "foo"), "Zm9v");
  const std::vector<std::string> first = testhost::ResolverRequests();
  // The order of first use shows the course of an encode: lock the input, load LenB to learn its
  // length, build the result, fetch the bytes, unlock, tag. The bytes come after the build because
  // the size of a Base64 result follows from the length alone.
  EXPECT_EQ(first, (std::vector<std::string>{"ZOKALockString", "ZOKALoadGlobalMethod", "ZOKABuildString",
                                             "StringGetCString", "ZOKAUnlockString", "ZOKASetStringEncoding"}));
  testhost::ClearLogs();
  ASSERT_EQ(testhost::Run("EncodeBase64", "bar"), "YmFy");
  // A second call of the same operation finds every service bound and asks for nothing.
  EXPECT_TRUE(testhost::ResolverRequests().empty());
}

TEST_F(BindingTest, AsksAgainForANameTheResolverDidNotKnow) {
  testhost::SetFaults({.unknownNames = {"ZOKASetStringEncoding"}});
  // Two rounds are needed: the second shows that the failed lookup of the first was not stored as
  // an answer. In both, the operation still gives a result, only without a tag.
  for (int call = 0; call < 2; ++call) {
    testhost::ClearLogs();
    testhost::String data = testhost::NewString("foo");
    testhost::String result = testhost::Call("EncodeBase64", data);
    EXPECT_FALSE(testhost::EncodingCode(result).has_value());
    const auto requests = testhost::ResolverRequests();
    // Exactly one request per call: the name is tried again on the next call, but not repeated
    // within one.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "ZOKASetStringEncoding"), 1);
    testhost::Release(result);
    testhost::Release(data);
  }
  testhost::SetFaults({});
  testhost::String data = testhost::NewString("foo");
  testhost::String result = testhost::Call("EncodeBase64", data);
  // Once the resolver knows the name, the next call binds it and the tag appears without a new
  // load.
  EXPECT_EQ(testhost::EncodingCode(result), testhost::kUTF8);
  testhost::Release(result);
  testhost::Release(data);
}

TEST_F(BindingTest, AsksAgainForAGlobalMethodTheHostCouldNotLoad) {
  testhost::SetFaults({.unloadableMethods = {testhost::kLenBDeclaration}});
  EXPECT_EQ(testhost::Run("EncodeBase64", "foo"), "") << "without LenB every input reads as empty";
  testhost::SetFaults({});
  // The right result shows that the failed load of LenB was not kept either.
  EXPECT_EQ(testhost::Run("EncodeBase64", "foo"), "Zm9v");
}

// -- Missing host services --------------------------------------------------------

// What an operation gives when the host lacks a service.
enum class Outcome { kSameResult, kUntagged, kEmpty, kNull, kNullFromDecoders };

struct MissingService {
  const char* description;
  Faults faults;
  Outcome outcome;
};

// LenB and DefineEncoding are not in this set because they are global methods, loaded through
// ZOKALoadGlobalMethod. A host without that name lacks both.
const std::set<std::string> kAllNames = {"ZOKABuildString",      "ZOKALockString",        "ZOKAUnlockString",
                                         "ZOKALoadGlobalMethod", "ZOKASetStringEncoding", "StringGetCString"};

// The outcomes follow from where the call frame stops. No lock or no tag costs at most the tag. No
// length means the input counts as empty, which is still a valid result. No builder, or no bytes
// for an input that has some, leaves nothing to return, so null.
const std::vector<MissingService> kMissingServices = {
    {"no_lock", {.unknownNames = {"ZOKALockString"}}, Outcome::kSameResult},
    {"no_encoding_tag", {.unknownNames = {"ZOKASetStringEncoding"}}, Outcome::kUntagged},
    {"no_LenB", {.unloadableMethods = {testhost::kLenBDeclaration}}, Outcome::kEmpty},
    {"no_global_methods", {.unknownNames = {"ZOKALoadGlobalMethod"}}, Outcome::kEmpty},
    {"no_builder", {.unknownNames = {"ZOKABuildString"}}, Outcome::kNull},
    {"builder_fails", {.buildStringFails = true}, Outcome::kNull},
    {"no_bytes_at_all", {.unknownNames = {"StringGetCString"}}, Outcome::kNull},
    {"no_input_bytes", {.inputBytesUnavailable = true}, Outcome::kNull},
    {"no_result_bytes", {.builtBytesUnavailable = true}, Outcome::kNull},
    {"nothing_at_all", {.unknownNames = kAllNames}, Outcome::kNull},
    // The decoder's built string must still be released.
    {"define_encoding_fails", {.defineEncodingFails = true}, Outcome::kNullFromDecoders},
};

// Every service is combined with every operation: 11 rows by 6 operations make 66 tests.
class MissingServiceTest : public PluginTest,
                           public ::testing::WithParamInterface<std::tuple<MissingService, Operation>> {};

TEST_P(MissingServiceTest, GivesTheWrappersStatedResult) {
  const auto& [service, op] = GetParam();
  Outcome outcome = service.outcome;
  // Settles the one outcome that depends on the kind of operation, so the checks below need not
  // know it: when DefineEncoding fails, a decoder gives null, while an encoder never calls it and
  // is unaffected.
  if (outcome == Outcome::kNullFromDecoders) outcome = op.decoder ? Outcome::kNull : Outcome::kSameResult;
  testhost::SetFaults(service.faults);
  testhost::String data = testhost::NewString(op.sampleInput);
  testhost::String result = testhost::Call(op.name, data);
  if (outcome == Outcome::kNull) {
    EXPECT_EQ(result, nullptr);
  } else {
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(testhost::Bytes(result), outcome == Outcome::kEmpty ? "" : op.sampleOutput);
    // Empty results must carry the tag too; kUntagged is the one outcome without it. Decoders are
    // left out because their encoding is set through DefineEncoding.
    if (!op.decoder) EXPECT_EQ(testhost::EncodingCode(result).has_value(), outcome != Outcome::kUntagged);
  }
  testhost::Release(result);
  testhost::Release(data);
}

INSTANTIATE_TEST_SUITE_P(Services, MissingServiceTest,
                         ::testing::Combine(::testing::ValuesIn(kMissingServices), ::testing::ValuesIn(kOperations)),
                         [](const auto& info) {
                           // Gives names such as EncodeBase64_no_lock. GoogleTest needs them
                           // unique and made of letters, digits and underscores, which is why the
                           // descriptions use underscores.
                           return std::get<1>(info.param).name + "_" + std::get<0>(info.param).description;
                         });

// A host without ZOKAUnlockString cannot get back the reference its lock gave: the
// host sees its input still locked, but every operation still gives its result.
// (DefineEncoding is left out too, or each decoder's built string would stay alive
// where no test can reach it.)
TEST_F(BindingTest, WithoutUnlockEveryOperationStillGivesItsResult) {
  testhost::SetFaults(
      {.unknownNames = {"ZOKAUnlockString"}, .unloadableMethods = {testhost::kDefineEncodingDeclaration}});
  for (const Operation& op : kOperations) {
    testhost::String data = testhost::NewString(op.sampleInput);
    testhost::String result = testhost::Call(op.name, data);
    ASSERT_NE(result, nullptr) << op.name;
    EXPECT_EQ(testhost::Bytes(result), op.sampleOutput);
    // Both reports come from the one lock that is never undone: it leaves the input's reference
    // count and its lock count each one higher than before the call.
    EXPECT_EQ(testhost::Violations(), (std::vector<std::string>{"the input's references changed (" + op.name + ")",
                                                                "the input was left locked (" + op.name + ")"}));
    // These reports were expected, so they are cleared; otherwise the next operation's comparison
    // would find them in its list.
    testhost::ClearViolations();
    testhost::Release(result);
    testhost::Release(data);
    testhost::Release(data);  // the reference the lock took
  }
}

// Nor can it take back a string built on a decoder's guess that the fill proves wrong:
// in a host without ZOKAUnlockString (and so without the lock and DefineEncoding,
// which would hand out references too) a decoder builds only the string it returns.
// Each input's guess is wrong, as the full host's second build shows (the full host
// comes second: a service once bound stays bound).
TEST_F(BindingTest, WithoutUnlockADecoderBuildsOnlyTheStringItReturns) {
  // Counts the builds since the last ClearLogs, which the loop calls just before each operation.
  const auto builds = [] {
    const std::vector<HostCall> calls = CallLog();
    return std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.function == "ZOKABuildString"; });
  };
  const Faults withoutReferencesBack = {.unknownNames = {"ZOKAUnlockString", "ZOKALockString"},
                                        .unloadableMethods = {testhost::kDefineEncodingDeclaration}};
  // In the Base64 input, 12 characters look like three full groups, but the four '!' are skipped
  // and just 6 bytes come out, so a length taken from the shape is too large.
  const std::vector<std::pair<std::string, std::string>> wronglyGuessed = {{"DecodeBase64", "Zm9vYmFy!!!!"},
                                                                           {"DecodeQuotedPrintable", "a=3Db  \r\nc"}};
  for (const bool fullHost : {false, true}) {
    for (const auto& [operation, input] : wronglyGuessed) {
      SCOPED_TRACE(operation + (fullHost ? " in a full host" : " without ZOKAUnlockString"));
      testhost::SetFaults(fullHost ? Faults{} : withoutReferencesBack);
      testhost::String data = testhost::NewString(input);
      testhost::ClearLogs();
      testhost::String result = testhost::Call(operation, data);
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(testhost::Bytes(result), ReferenceResult(operation, input));
      // The full host can take the wrong guess back, so it sees two builds. Without unlock the
      // decoder has to get the length right before its first and only build.
      EXPECT_EQ(builds(), fullHost ? 2 : 1);
      // In the full host this also shows that the wrongly guessed string was let go: two were
      // built, yet one is alive beside the input.
      EXPECT_EQ(testhost::LiveStrings(), 2u) << "the input and its one result";
      EXPECT_TRUE(testhost::Violations().empty());
      testhost::Release(result);
      testhost::Release(data);
    }
  }
}

TEST_F(BindingTest, WithoutDefineEncodingADecoderReturnsItsBuiltString) {
  testhost::SetFaults({.unloadableMethods = {testhost::kDefineEncodingDeclaration}});
  testhost::String data = testhost::NewString("Zm9vYg==");
  testhost::String result = testhost::Call("DecodeBase64", data);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(testhost::BuiltByPlugin(result));
  EXPECT_EQ(testhost::Bytes(result), "foob");
  EXPECT_EQ(testhost::ByteAfterEnd(result), 0);
  // The reference that came with the build passes to the caller. An unlock would drop it and end
  // the string before the caller reads it.
  EXPECT_EQ(CountCalls(CallLog(), "ZOKAUnlockString", result), 0);
  testhost::Release(result);
  testhost::Release(data);
}

// A host whose LenB reports fewer bytes than the string holds: the operation works on
// exactly that many, as if the string ended there.
TEST_F(BindingTest, ReadsNoMoreBytesThanLenBReports) {
  // Mixes Base64 groups, a pad, both kinds of escape and a line break, so that the cuts fall in
  // awkward places: 3 ends inside the first group, 11 inside "=41", and 19 of the 20 bytes between
  // the carriage return and the line feed.
  const std::string input = "Zm9v YmFy=41 %41.~\r\n";
  for (std::string_view operation : kOperationNames) {
    for (std::size_t reported : {std::size_t{0}, std::size_t{3}, std::size_t{11}, input.size() - 1}) {
      testhost::SetFaults({.lenBReports = static_cast<std::int64_t>(reported)});
      // The expected value comes from the reference given the shortened input, so one byte read
      // past the reported length would show as a difference.
      EXPECT_EQ(testhost::Run(operation, input), ReferenceResult(operation, input.substr(0, reported)))
          << operation << " with LenB reporting " << reported;
    }
  }
}

// -- The call frame ---------------------------------------------------------------

class CallFrameTest : public PluginTest, public ::testing::WithParamInterface<Operation> {};

// The null check has to come before the lock: with no host call made, there is nothing to undo on
// the way out.
TEST_P(CallFrameTest, NullDataGivesNullWithoutAnyHostCall) {
  testhost::ClearLogs();
  EXPECT_EQ(testhost::Call(GetParam().name, nullptr), nullptr);
  EXPECT_TRUE(CallLog().empty());
}

// An empty input is no null: it gives an empty result, tagged or defined as any other.
TEST_P(CallFrameTest, EmptyDataGivesAnEmptyResult) {
  const Operation& op = GetParam();
  testhost::String data = testhost::NewString("");
  // An encoder still tags the empty result and a decoder still passes it to DefineEncoding, so
  // callers get a string with its encoding set even when it has no bytes.
  testhost::String result = testhost::Call(op.name, data);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(testhost::Length(result), 0u);
  if (op.decoder) {
    EXPECT_TRUE(testhost::WasDefined(result));
  } else {
    EXPECT_EQ(testhost::EncodingCode(result), op.encodingCode);
  }
  testhost::Release(result);
  testhost::Release(data);
}

TEST_P(CallFrameTest, LocksOnceBuildsOnceAndUnlocksAfterTheFillBeforeTheTag) {
  const Operation& op = GetParam();
  testhost::Encoding encoding = testhost::NewEncoding(testhost::kUTF8);
  testhost::String data = testhost::NewString(op.sampleInput);
  // The log has to start empty here, because the lock is expected at index 0 below.
  testhost::ClearLogs();
  // The encoding is passed to decoders alone, as the encoders declare no such parameter.
  testhost::String result = op.decoder ? testhost::Call(op.name, data, encoding) : testhost::Call(op.name, data);
  ASSERT_NE(result, nullptr);
  const std::vector<HostCall> calls = CallLog();

  EXPECT_EQ(CountCalls(calls, "ZOKALockString", data), 1);
  EXPECT_EQ(CountCalls(calls, "ZOKAUnlockString", data), 1);
  const auto builds =
      std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.function == "ZOKABuildString"; });
  EXPECT_EQ(builds, 1);

  // Gives the index of the first matching call, so the order of two steps can be checked by
  // comparing numbers.
  auto position = [&](auto predicate) { return std::find_if(calls.begin(), calls.end(), predicate) - calls.begin(); };
  const auto lock = position([&](auto& c) { return c.function == "ZOKALockString"; });
  const auto build = position([&](auto& c) { return c.function == "ZOKABuildString"; });
  // The handle is part of the match because a decoder also lets go of its own built string, and
  // that unlock must not be mistaken for the input's.
  const auto unlock = position([&](auto& c) { return c.function == "ZOKAUnlockString" && c.string == data; });
  EXPECT_EQ(lock, 0);
  EXPECT_LT(build, unlock);
  // The log entry of the unlock holds the built string's bytes as they were at that moment, so
  // finding the finished output there proves the fill came first. It matters because the input's
  // bytes are read under the lock.
  EXPECT_EQ(calls[static_cast<std::size_t>(unlock)].builtBytes, op.sampleOutput)
      << "the result is filled before the input is unlocked";
  if (op.decoder) {
    const auto define = position([](auto& c) { return c.function == "DefineEncoding"; });
    EXPECT_LT(unlock, define);
    // The encoding the caller passed must reach DefineEncoding as the same object, not as an equal
    // one made anew.
    EXPECT_EQ(calls[static_cast<std::size_t>(define)].pointer, encoding);
    EXPECT_TRUE(testhost::WasDefined(result));
    EXPECT_EQ(testhost::DefinedEncoding(result), encoding);
  } else {
    const auto tag = position([](auto& c) { return c.function == "ZOKASetStringEncoding"; });
    EXPECT_LT(unlock, tag);
    EXPECT_EQ(calls[static_cast<std::size_t>(tag)].string, result);
    EXPECT_EQ(testhost::EncodingCode(result), op.encodingCode);
    // Tagging is the encoder's very last host call; nothing touches the result between the tag and
    // the return.
    EXPECT_EQ(calls.back().function, "ZOKASetStringEncoding");
  }
  EXPECT_EQ(testhost::Bytes(result), op.sampleOutput);
  testhost::Release(result);
  testhost::Release(data);
}

INSTANTIATE_TEST_SUITE_P(Operations, CallFrameTest, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return info.param.name; });

// Used while the tests are being registered, before any of them runs. It can read kOperations
// because variables in one source file are initialized in the order they are defined.
std::vector<Operation> Decoders() {
  std::vector<Operation> decoders;
  for (const Operation& op : kOperations) {
    if (op.decoder) decoders.push_back(op);
  }
  return decoders;
}

class DecoderFrameTest : public PluginTest, public ::testing::WithParamInterface<Operation> {};

TEST_P(DecoderFrameTest, ANilEncodingStillGoesThroughDefineEncoding) {
  const Operation& op = GetParam();
  testhost::String data = testhost::NewString(op.sampleInput);
  testhost::ClearLogs();
  testhost::String result = testhost::Call(op.name, data);  // encoding left out: nil
  ASSERT_NE(result, nullptr);
  // Two checks are needed: a null encoding alone would look the same on a string that never went
  // through DefineEncoding.
  EXPECT_TRUE(testhost::WasDefined(result));
  EXPECT_EQ(testhost::DefinedEncoding(result), nullptr);
  const auto calls = CallLog();
  const auto defines =
      std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.function == "DefineEncoding"; });
  EXPECT_EQ(defines, 1);
  testhost::Release(result);
  testhost::Release(data);
}

INSTANTIATE_TEST_SUITE_P(Decoders, DecoderFrameTest, ::testing::ValuesIn(Decoders()),
                         [](const auto& info) { return info.param.name; });

// -- Hostile mode -----------------------------------------------------------------

// The hostile run means something only if the guards are really there, whatever
// faults a test sets; outside it, Faults::guardPages gives the inputs' guard alone.
using HostileModeDeathTest = PluginTest;

TEST_F(HostileModeDeathTest, InputsAndResultsEndAtAnInaccessiblePage) {
  const bool hostile = testhost::HostileMode();
  // Hostile mode brings its own guards, so the fault is asked for only outside it. The input
  // checks below therefore hold in both modes.
  testhost::SetFaults({.guardPages = !hostile});
  testhost::String data = testhost::NewString("foobar");
  testhost::String result = testhost::Call("EncodeBase64", data);
  ASSERT_NE(result, nullptr);
  const unsigned char* input = testhost::BytesAddress(data);
  // "foobar" fills offsets 0 to 5, so offset 6 is the first byte past the end. The volatile read
  // keeps the compiler from dropping an access whose value is unused. EXPECT_DEATH runs it in a
  // child process, so this one goes on to release its strings.
  EXPECT_DEATH({ [[maybe_unused]] volatile unsigned char past = input[6]; }, "");
  // Writes to the first byte, well inside the input: its page has to be read-only, not merely
  // followed by a guard.
  EXPECT_DEATH({ *const_cast<volatile unsigned char*>(input) = 'x'; }, "");
  if (hostile) {
    const unsigned char* built = testhost::BytesAddress(result);
    // The result's 8 bytes are followed by the extra byte and the 16-byte canary, 25 in all.
    // Offset 24 is the last that may be read, and offset 25 has to lie in the inaccessible page.
    const std::size_t afterCanary = testhost::Length(result) + 1 + 16;
    EXPECT_EQ(static_cast<const volatile unsigned char*>(built)[afterCanary - 1], 0xF0) << "the canary's last byte";
    EXPECT_DEATH({ [[maybe_unused]] volatile unsigned char past = built[afterCanary]; }, "");
  }
  testhost::Release(result);
  testhost::Release(data);
}

// -- Results beyond 32 bits -------------------------------------------------------

struct OversizedInput {
  // The line width is passed on for EncodeBase64 alone; for the other encoders it appears only in
  // the test's name.
  const char* operation;
  std::int64_t reportedLength;
  std::int32_t lineWrap;
};

class OversizedResultTest : public PluginTest, public ::testing::WithParamInterface<OversizedInput> {};

// GoogleTest allows no minus sign in a name, so a negative length is spelled out: -1 at width 76
// gives EncodeBase64_minus1_wrap76.
std::string OversizedName(const ::testing::TestParamInfo<OversizedInput>& info) {
  const std::int64_t length = info.param.reportedLength;
  return std::string(info.param.operation) + "_" +
         (length < 0 ? "minus" + std::to_string(-length) : std::to_string(length)) + "_wrap" +
         std::to_string(info.param.lineWrap);
}

// The host claims a length whose result cannot be built: the encoder must build
// nothing, read nothing and hand the host no wrapped length.
TEST_P(OversizedResultTest, EncoderReturnsNullAndBuildsNothing) {
  const OversizedInput& c = GetParam();
  testhost::SetFaults({.lenBReports = c.reportedLength});
  // The string really holds 3 bytes, whatever LenB claims, so an encoder that trusted the claim
  // and read on would leave the input's memory.
  testhost::String data = testhost::NewString("abc");
  testhost::ClearLogs();
  const bool base64 = std::string(c.operation) == "EncodeBase64";
  EXPECT_EQ(base64 ? testhost::Call(c.operation, data, c.lineWrap) : testhost::Call(c.operation, data), nullptr);
  // The whole log is compared, so the missing ZOKABuildString is checked as well, and the unlock
  // at the end shows that giving up still returns the lock.
  std::vector<std::string> expected = {"ZOKALockString", "ZOKALoadGlobalMethod", "LenB", "ZOKAUnlockString"};
  // The other two encoders fetch the bytes right after the lock, because their result's size
  // depends on the content. Base64 sizes its result from the length alone and gives up without
  // asking for the bytes.
  if (!base64) expected.insert(expected.begin() + 1, "StringGetCString");
  EXPECT_EQ(Functions(CallLog()), expected);
  testhost::Release(data);
}

// The lengths sit around the 32-bit limit. 1610612734 bytes give 536870912 groups of 4 symbols,
// exactly 2147483648. 1073741824 bytes give 1431655768 symbols, and 715827884 break bytes at width
// 4 bring that to 2147483652. A negative length must be refused too, not taken as a huge unsigned
// one.
INSTANTIATE_TEST_SUITE_P(
    Lengths, OversizedResultTest,
    ::testing::Values(OversizedInput{"EncodeBase64", 1610612734, 0},   // 2^31 exactly without breaks
                      OversizedInput{"EncodeBase64", 1073741824, 4},   // the breaks push it over
                      OversizedInput{"EncodeBase64", 1600000000, 76},  // fits without breaks; 32 bits would wrap
                      OversizedInput{"EncodeBase64", std::int64_t{1} << 40, 76}, OversizedInput{"EncodeBase64", -1, 76},
                      OversizedInput{"EncodeQuotedPrintable", std::int64_t{1} << 31, 0},
                      OversizedInput{"EncodeQuotedPrintable", -1, 0},
                      OversizedInput{"EncodeURLComponent", std::int64_t{1} << 31, 0},
                      OversizedInput{"EncodeURLComponent", std::int64_t{1} << 40, 0}),
    OversizedName);

// Lengths near 2^63 from a lying LenB: far beyond any result, and beyond what the
// length formula could work out in 64 bits.
INSTANTIATE_TEST_SUITE_P(LengthsNear2To63, OversizedResultTest,
                         ::testing::Values(OversizedInput{"EncodeBase64", std::int64_t{1} << 62, 4},
                                           OversizedInput{"EncodeBase64", std::int64_t{3} << 61, 0},
                                           OversizedInput{"EncodeBase64", INT64_MAX, 76}),
                         OversizedName);

}  // namespace
