// The stand-in host's own trustworthiness: it reports a plug-in's misuse of a string
// instead of reading freed memory, leaves no copy of a plug-in image behind, refuses
// arguments its declarations do not allow, and in lean mode gives the same results
// while keeping its count of live strings right.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/Operations.h"
#include "tests/PluginTest.h"

namespace {

using testhost::String;

template <typename Function>
Function* Resolved(const char* name) {
  return reinterpret_cast<Function*>(testhost::HostResolver()(name));
}

template <typename Function>
Function* GlobalMethod(const char* declaration) {
  auto* load = Resolved<void*(const char*, const char*)>("ZOKALoadGlobalMethod");
  return reinterpret_cast<Function*>(load(nullptr, declaration));
}

std::string NotLive(const std::string& function) {
  return function + " was passed something that is not a live string";
}

// -- Handles the plug-in let go of ---------------------------------------------------

using StaleHandleTest = PluginTest;

// The plug-in locks once and unlocks twice: its second unlock takes the reference the
// caller still counts on, and the caller's release then names a dead string.
TEST_F(StaleHandleTest, ADoubledUnlockIsReportedNotReadThrough) {
  auto* lock = Resolved<void(String)>("ZOKALockString");
  auto* unlock = Resolved<void(String)>("ZOKAUnlockString");
  String s = testhost::NewString("abc");
  lock(s);
  unlock(s);
  unlock(s);
  EXPECT_EQ(testhost::LiveStrings(), 0u);
  EXPECT_TRUE(testhost::Violations().empty()) << "so far every unlock had a reference to take";
  testhost::Release(s);
  unlock(s);
  EXPECT_EQ(testhost::Violations(), (std::vector<std::string>{NotLive("Release"), NotLive("ZOKAUnlockString")}));
  testhost::ClearViolations();
}

struct StaleUse {
  const char* function;
  std::function<void(String)> use;
};

// Every host function and accessor that takes a string, given one already freed.
std::vector<StaleUse> StaleUses() {
  return {
      {"ZOKALockString", [](String s) { Resolved<void(String)>("ZOKALockString")(s); }},
      {"ZOKAUnlockString", [](String s) { Resolved<void(String)>("ZOKAUnlockString")(s); }},
      {"StringGetCString", [](String s) { EXPECT_EQ(Resolved<char*(String)>("StringGetCString")(s), nullptr); }},
      {"ZOKASetStringEncoding",
       [](String s) { Resolved<void(String, std::uint32_t)>("ZOKASetStringEncoding")(s, testhost::kUTF8); }},
      {"LenB", [](String s) { EXPECT_EQ(GlobalMethod<std::int64_t(String)>(testhost::kLenBDeclaration)(s), 0); }},
      {"DefineEncoding",
       [](String s) {
         auto* define = GlobalMethod<String(String, testhost::Encoding)>(testhost::kDefineEncodingDeclaration);
         EXPECT_EQ(define(s, nullptr), nullptr);
       }},
      {"Bytes", [](String s) { EXPECT_EQ(testhost::Bytes(s), ""); }},
      {"Length", [](String s) { EXPECT_EQ(testhost::Length(s), 0u); }},
      {"References", [](String s) { EXPECT_EQ(testhost::References(s), 0); }},
  };
}

TEST_F(StaleHandleTest, EveryFunctionReportsAFreedString) {
  for (const StaleUse& stale : StaleUses()) {
    SCOPED_TRACE(stale.function);
    String s = testhost::NewString("abc");
    testhost::Release(s);
    stale.use(s);
    EXPECT_EQ(testhost::Violations(), std::vector<std::string>{NotLive(stale.function)});
    testhost::ClearViolations();
  }
}

TEST_F(StaleHandleTest, ACallWithAFreedInputIsReportedAndNotMade) {
  String s = testhost::NewString("abc");
  testhost::Release(s);
  testhost::ClearLogs();
  EXPECT_EQ(testhost::Call("EncodeURLComponent", s), nullptr);
  EXPECT_TRUE(testhost::CallLog().empty());
  EXPECT_EQ(testhost::Violations(), std::vector<std::string>{NotLive("the call of EncodeURLComponent")});
  testhost::ClearViolations();
}

// The resolver prepares each function it hands out for this load only: an address
// kept from an earlier load is caught when called.
TEST_F(StaleHandleTest, AFunctionKeptFromAnEarlierLoadIsReported) {
  auto* lock = Resolved<void(String)>("ZOKALockString");
  auto* unlock = Resolved<void(String)>("ZOKAUnlockString");
  ASSERT_TRUE(testhost::LoadPlugin(kPluginPath));
  String s = testhost::NewString("abc");
  lock(s);
  unlock(s);
  EXPECT_EQ(testhost::Violations(), (std::vector<std::string>{
                                        "ZOKALockString was called but this load never handed it out",
                                        "ZOKAUnlockString was called but this load never handed it out",
                                    }));
  testhost::ClearViolations();
  testhost::Release(s);
}

// -- Arguments of a kind the declaration does not allow -------------------------------

struct WrongArgument {
  const char* operation;
  bool integer;  // else an encoding
  const char* expected;
};

const std::vector<WrongArgument> kWrongArguments = {
    {"DecodeBase64", true,
     "an Integer argument was passed for the second parameter of DecodeBase64(data As String, encoding as "
     "TextEncoding = nil) As String, which takes a TextEncoding"},
    {"DecodeURLComponent", true,
     "an Integer argument was passed for the second parameter of DecodeURLComponent(data As String, encoding as "
     "TextEncoding = nil) As String, which takes a TextEncoding"},
    {"EncodeBase64", false,
     "a TextEncoding argument was passed for the second parameter of EncodeBase64(data As String, lineWrap As "
     "Integer = 76) As String, which takes an Integer"},
    {"EncodeURLComponent", true,
     "an Integer argument was passed for the second parameter of EncodeURLComponent(data As String) As String, "
     "which takes none"},
};

using ArgumentKindTest = PluginTest;

// By name, through a found operation, and through one in lean mode: no call is made.
TEST_F(ArgumentKindTest, AnArgumentOfAnotherKindIsAViolationAndNoCall) {
  const testhost::Encoding encoding = testhost::NewEncoding(testhost::kUTF8);
  String data = testhost::NewString("QUJD");
  for (const WrongArgument& wrong : kWrongArguments) {
    const std::optional<testhost::Operation> operation = testhost::FindOperation(wrong.operation);
    ASSERT_TRUE(operation.has_value());
    for (const char* way : {"by name", "by operation", "by operation, lean"}) {
      SCOPED_TRACE(std::string(wrong.operation) + " " + way);
      const std::string_view how = way;
      testhost::SetLeanMode(how == "by operation, lean");
      testhost::ClearLogs();
      String result = nullptr;
      if (how == "by name") {
        result =
            wrong.integer ? testhost::Call(wrong.operation, data, 5) : testhost::Call(wrong.operation, data, encoding);
      } else {
        result = wrong.integer ? testhost::Call(*operation, data, 5) : testhost::Call(*operation, data, encoding);
      }
      testhost::SetLeanMode(false);
      EXPECT_EQ(result, nullptr);
      EXPECT_TRUE(testhost::CallLog().empty());
      EXPECT_EQ(testhost::Violations(), std::vector<std::string>{wrong.expected});
      testhost::ClearViolations();
    }
  }
  testhost::Release(data);
}

// -- Loading leaves no file behind ------------------------------------------------------

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Files in the temporary folders that hold exactly one of `images`.
std::set<std::string> CopiesIn(const std::vector<std::string>& images) {
  std::set<std::string> copies;
  std::set<std::filesystem::path> folders = {"/tmp", std::filesystem::temp_directory_path()};
  for (const std::filesystem::path& folder : folders) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      std::error_code sizeError;
      if (!entry.is_regular_file(sizeError)) continue;
      const std::uintmax_t size = entry.file_size(sizeError);
      for (const std::string& image : images) {
        if (!sizeError && size == image.size() && Contents(entry.path()) == image) copies.insert(entry.path());
      }
    }
  }
  return copies;
}

// Whatever way a load ends (loaded and never unloaded, unloaded, a file that is
// missing, a file that is no plug-in), no copy of what it read is left in a temporary
// folder, even while the plug-in is loaded.
TEST(LoadFilesTest, NoLoadLeavesACopyBehind) {
  // Named for this process: the same test runs in other processes at the same time.
  const std::string notAPlugin = "not-a-plugin-" + std::to_string(getpid()) + ".txt";
  std::ofstream(notAPlugin) << "no shared object, just text\n";
  const std::vector<std::string> images = {Contents(kPluginPath), Contents(notAPlugin)};
  ASSERT_FALSE(images[0].empty());
  ASSERT_FALSE(images[1].empty());
  // Other programs make and remove files there meanwhile: only new copies count.
  const std::set<std::string> before = CopiesIn(images);
  const auto newCopies = [&] {
    std::set<std::string> added;
    for (const std::string& copy : CopiesIn(images)) {
      if (before.count(copy) == 0) added.insert(copy);
    }
    return added;
  };

  ASSERT_TRUE(testhost::LoadPlugin(kPluginPath));
  EXPECT_EQ(newCopies(), std::set<std::string>{}) << "while loaded";
  ASSERT_TRUE(testhost::LoadPlugin(kPluginPath));
  testhost::UnloadPlugin();
  EXPECT_FALSE(testhost::LoadPlugin(kPluginPath + ".missing"));
  EXPECT_FALSE(testhost::LoadPlugin(notAPlugin));
  EXPECT_EQ(newCopies(), std::set<std::string>{});
  ASSERT_TRUE(testhost::LoadPlugin(kPluginPath));
  EXPECT_EQ(testhost::Run("EncodeBase64", "foo"), "Zm9v") << "a load after failed ones works";
  testhost::UnloadPlugin();
  EXPECT_EQ(newCopies(), std::set<std::string>{});
  std::remove(notAPlugin.c_str());
}

// Each load is a fresh image: what the last one bound is unknown to the next.
TEST(LoadFilesTest, EveryLoadStartsWithNothingBound) {
  for (int load = 0; load < 3; ++load) {
    ASSERT_TRUE(testhost::LoadPlugin(kPluginPath));
    testhost::ClearLogs();
    ASSERT_EQ(testhost::Run("EncodeURLComponent", "a b"), "a%20b");
    EXPECT_FALSE(testhost::ResolverRequests().empty()) << "load " << load << " looked its services up";
  }
  testhost::UnloadPlugin();
  EXPECT_EQ(testhost::Violations(), std::vector<std::string>{});
}

// -- Lean mode ------------------------------------------------------------------------

using LeanModeTest = PluginTest;

String CallFound(const testhost::Operation& operation, String data) {
  if (operation.name == "EncodeBase64") return testhost::Call(operation, data, 4);
  return testhost::Call(operation, data);
}

// Straight through the registered addresses: the same bytes and tags as checked calls,
// nothing logged, and the live count right while results are held and after.
TEST_F(LeanModeTest, CallsThroughFoundOperationsGiveTheCheckedResults) {
  const std::string input = "caf\xC3\xA9 a.b=%41 Zm9v\r\n";
  for (std::string_view name : kOperationNames) {
    SCOPED_TRACE(std::string(name));
    const std::optional<testhost::Operation> operation = testhost::FindOperation(name);
    ASSERT_TRUE(operation.has_value());
    String data = testhost::NewString(input);
    String checked = CallFound(*operation, data);
    ASSERT_NE(checked, nullptr);
    testhost::SetLeanMode(true);
    testhost::ClearLogs();
    String lean = CallFound(*operation, data);
    const std::size_t liveWhileHeld = testhost::LiveStrings();
    testhost::SetLeanMode(false);
    ASSERT_NE(lean, nullptr);
    EXPECT_EQ(liveWhileHeld, 3u);
    EXPECT_TRUE(testhost::CallLog().empty());
    testhost::SetLeanMode(true);
    EXPECT_EQ(testhost::Bytes(lean), testhost::Bytes(checked));
    EXPECT_EQ(testhost::Bytes(lean), ReferenceResult(name, input, 4));
    EXPECT_EQ(testhost::EncodingCode(lean), testhost::EncodingCode(checked));
    testhost::Release(lean);
    testhost::SetLeanMode(false);
    EXPECT_EQ(testhost::LiveStrings(), 2u);
    testhost::Release(checked);
    testhost::Release(data);
  }
}

// Lean strings are counted per thread: one made on a thread that has ended, and one
// released by another thread than its maker, are still counted right.
TEST_F(LeanModeTest, TheLiveCountFollowsStringsAcrossThreads) {
  testhost::SetLeanMode(true);
  String fromEndedThread = nullptr;
  std::thread([&] { fromEndedThread = testhost::NewString("made elsewhere"); }).join();
  EXPECT_EQ(testhost::LiveStrings(), 1u);
  String mine = testhost::NewString("made here");
  std::thread([&] { testhost::Release(mine); }).join();
  EXPECT_EQ(testhost::LiveStrings(), 1u);
  testhost::Release(fromEndedThread);
  EXPECT_EQ(testhost::LiveStrings(), 0u);
  testhost::SetLeanMode(false);
}

// A decoder's result: in lean mode DefineEncoding tags the plug-in's string in place,
// since the plug-in holds its only reference, and the caller gets it with one
// reference, reading as the checked mode's copy reads.
TEST_F(LeanModeTest, ADecodersResultIsTaggedInPlaceWithOneReference) {
  const std::optional<testhost::Operation> operation = testhost::FindOperation("DecodeBase64");
  ASSERT_TRUE(operation.has_value());
  const testhost::Encoding latin1 = testhost::NewEncoding(0x0201);
  String data = testhost::NewString("Zm9vYmFy");
  for (const bool lean : {false, true}) {
    SCOPED_TRACE(lean ? "lean" : "checked");
    testhost::SetLeanMode(lean);
    String result = testhost::Call(*operation, data, latin1);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(testhost::Bytes(result), "foobar");
    EXPECT_EQ(testhost::References(result), 1);
    EXPECT_TRUE(testhost::WasDefined(result));
    EXPECT_EQ(testhost::DefinedEncoding(result), latin1);
    EXPECT_FALSE(testhost::BuiltByPlugin(result));
    EXPECT_EQ(testhost::EncodingCode(result), std::nullopt);
    EXPECT_EQ(testhost::References(data), 1);
    EXPECT_EQ(testhost::LiveStrings(), 2u);
    testhost::Release(result);
    EXPECT_EQ(testhost::LiveStrings(), 1u);
  }
  testhost::SetLeanMode(false);
  testhost::Release(data);
}

// Only a string held once is tagged in place: one with a second reference is copied,
// and keeps its references.
TEST_F(LeanModeTest, DefineEncodingCopiesAStringHeldTwice) {
  auto* define = GlobalMethod<String(String, testhost::Encoding)>(testhost::kDefineEncodingDeclaration);
  auto* lock = Resolved<void(String)>("ZOKALockString");
  auto* unlock = Resolved<void(String)>("ZOKAUnlockString");
  const testhost::Encoding utf8 = testhost::NewEncoding(testhost::kUTF8);
  const testhost::Encoding latin1 = testhost::NewEncoding(0x0201);
  testhost::SetLeanMode(true);
  String s = testhost::NewString("abc");
  String tagged = define(s, utf8);
  EXPECT_EQ(tagged, s);
  EXPECT_EQ(testhost::References(s), 2);
  EXPECT_EQ(testhost::DefinedEncoding(s), utf8);
  testhost::Release(tagged);

  lock(s);
  String copy = define(s, latin1);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, s);
  EXPECT_EQ(testhost::Bytes(copy), "abc");
  EXPECT_EQ(testhost::References(copy), 1);
  EXPECT_EQ(testhost::DefinedEncoding(copy), latin1);
  EXPECT_EQ(testhost::References(s), 2);
  EXPECT_EQ(testhost::DefinedEncoding(s), utf8);
  EXPECT_EQ(testhost::LiveStrings(), 2u);
  testhost::Release(copy);
  unlock(s);
  testhost::Release(s);
  EXPECT_EQ(testhost::LiveStrings(), 0u);
  testhost::SetLeanMode(false);
}

// Threads calling in lean mode, sharing their inputs: every result right, and the
// count of live strings right once they are done (ThreadSanitizer watches the counts).
TEST_F(LeanModeTest, ThreadsSharingInputsGetTheirResultsAndCountThem) {
  struct Row {
    const char* name;
    std::string input;
    std::string output;
  };
  const std::vector<Row> rows = {
      {"EncodeBase64", "foobar", "Zm9vYmFy"},
      {"DecodeBase64", "Zm9vYmFy", "foobar"},
      {"EncodeURLComponent", "a b~c", "a%20b%7Ec"},
      {"DecodeURLComponent", "a%20b+%7e", "a b+~"},
  };
  std::vector<testhost::Operation> operations;
  std::vector<String> inputs;
  for (const Row& row : rows) {
    const std::optional<testhost::Operation> operation = testhost::FindOperation(row.name);
    ASSERT_TRUE(operation.has_value());
    operations.push_back(*operation);
  }
  testhost::SetLeanMode(true);
  for (const Row& row : rows) inputs.push_back(testhost::NewString(row.input));
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 500;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        const std::size_t which = static_cast<std::size_t>(i + t) % rows.size();
        const testhost::Operation& operation = operations[which];
        String result = operation.name == "EncodeBase64" ? testhost::Call(operation, inputs[which], 0)
                                                         : testhost::Call(operation, inputs[which]);
        if (result == nullptr || testhost::Bytes(result) != rows[which].output) ++wrong[static_cast<std::size_t>(t)];
        if (result != nullptr) testhost::Release(result);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  EXPECT_EQ(testhost::LiveStrings(), rows.size());
  for (String input : inputs) {
    EXPECT_EQ(testhost::References(input), 1);
    testhost::Release(input);
  }
  EXPECT_EQ(testhost::LiveStrings(), 0u);
  testhost::SetLeanMode(false);
}

// A string over the caller's bytes is not a copy, and the plug-in reads it in place.
TEST_F(LeanModeTest, AStringOverCallerBytesIsReadInPlace) {
  const std::string bytes = "a b~c";
  for (const bool lean : {false, true}) {
    SCOPED_TRACE(lean ? "lean" : "checked");
    testhost::SetLeanMode(lean);
    String data = testhost::NewStringOver(bytes.data(), bytes.size());
    EXPECT_EQ(testhost::BytesAddress(data), reinterpret_cast<const unsigned char*>(bytes.data()));
    const std::optional<testhost::Operation> operation = testhost::FindOperation("EncodeURLComponent");
    ASSERT_TRUE(operation.has_value());
    String result = testhost::Call(*operation, data);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(testhost::Bytes(result), "a%20b%7Ec");
    testhost::Release(result);
    testhost::Release(data);
    EXPECT_EQ(testhost::LiveStrings(), 0u);
  }
  testhost::SetLeanMode(false);
  EXPECT_EQ(bytes, "a b~c");
}

TEST_F(LeanModeTest, AnOperationFromAnEarlierLoadIsRefusedOutsideLeanMode) {
  const std::optional<testhost::Operation> operation = testhost::FindOperation("EncodeURLComponent");
  ASSERT_TRUE(operation.has_value());
  ASSERT_TRUE(testhost::LoadPlugin(kPluginPath));
  String data = testhost::NewString("a b");
  EXPECT_EQ(testhost::Call(*operation, data), nullptr);
  EXPECT_EQ(testhost::Violations(),
            std::vector<std::string>{"an operation found in an earlier load was called (EncodeURLComponent)"});
  testhost::ClearViolations();
  testhost::Release(data);
}

}  // namespace
