// Many threads call all six operations at once on a freshly loaded plug-in, so the
// first uses (every slot fill) race with each other and with calls already running.
// Run under ThreadSanitizer as well, where any unordered access to a slot shows.

#include <atomic>
#include <cstdint>
#include <latch>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/Operations.h"
#include "tests/PluginTest.h"

namespace {

constexpr int kThreads = 16;
constexpr int kFreshLoads = 4;
constexpr int kRoundsPerThread = 25;

struct KnownAnswer {
  std::string_view operation;
  std::string input;
  std::string output;
};

// In kOperationNames' order, so thread t can begin with operation t % 6.
const std::vector<KnownAnswer> kKnownAnswers = {
    {"EncodeBase64", "foobar", "Zm9vYmFy"},
    {"DecodeBase64", "Zm9v\r\nYmFy", "foobar"},
    {"EncodeQuotedPrintable", "caf\xC3\xA9 a.b", "caf=C3=A9 a=2Eb"},
    {"DecodeQuotedPrintable", "caf=C3=A9 =\r\na=2Eb", "caf\xC3\xA9 a.b"},
    {"EncodeURLComponent", "a b~c", "a%20b%7Ec"},
    {"DecodeURLComponent", "a%20b+%7e", "a b+~"},
};

// Random bytes, or text with the bytes that the formats treat apart.
std::string RandomInput(std::mt19937& random) {
  static const std::string kSpecial = "=%. \t\r\nAZaz09+/-_~\x80\xFF";
  std::string input(random() % 300, '\0');
  const bool special = random() % 2 == 0;
  for (char& c : input) c = special ? kSpecial[random() % kSpecial.size()] : static_cast<char>(random());
  return input;
}

// Wrong results from any thread, the first few of them.
struct Mismatches {
  std::mutex mutex;
  std::vector<std::string> seen;
};

void CheckCall(std::string_view operation, const std::string& input, std::int32_t lineWrap, const std::string& expected,
               Mismatches& mismatches) {
  const auto result =
      operation == "EncodeBase64" ? testhost::Run(operation, input, lineWrap) : testhost::Run(operation, input);
  if (result == expected) return;
  std::lock_guard lock(mismatches.mutex);
  if (mismatches.seen.size() < 10) {
    mismatches.seen.push_back(std::string(operation) + " of " + std::to_string(input.size()) + " bytes");
  }
}

// Starts kThreads threads that begin `work(thread)` at the same moment, and waits for them.
template <typename Work>
void RunTogether(Work work) {
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      work(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// One thread: the six known answers first, beginning with its own operation so that
// different slot fills race, then random inputs against the reference codecs.
void Hammer(int thread, Mismatches& mismatches) {
  std::mt19937 random(static_cast<unsigned>(thread));
  for (std::size_t k = 0; k < kKnownAnswers.size(); ++k) {
    const KnownAnswer& answer = kKnownAnswers[(static_cast<std::size_t>(thread) + k) % kKnownAnswers.size()];
    CheckCall(answer.operation, answer.input, 0, answer.output, mismatches);
  }
  for (int round = 0; round < kRoundsPerThread; ++round) {
    for (std::string_view operation : kOperationNames) {
      const std::string input = RandomInput(random);
      const auto lineWrap = static_cast<std::int32_t>(random() % 100) - 10;
      CheckCall(operation, input, lineWrap, ReferenceResult(operation, input, lineWrap), mismatches);
    }
  }
}

using ThreadStressTest = PluginTest;

TEST_F(ThreadStressTest, ConcurrentFirstCallsOfAllSixOperationsGiveRightResults) {
  for (int load = 0; load < kFreshLoads; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    if (load > 0) ASSERT_TRUE(testhost::LoadPlugin(kPluginPath));
    Mismatches mismatches;
    RunTogether([&](int thread) { Hammer(thread, mismatches); });
    EXPECT_EQ(mismatches.seen, std::vector<std::string>{});
    EXPECT_EQ(testhost::LiveStrings(), 0u);
    EXPECT_EQ(testhost::Violations(), std::vector<std::string>{});
  }
}

// Every thread's first call is the same operation, so all of them fill the same
// slots at the same moment.
TEST_F(ThreadStressTest, ConcurrentFirstCallsOfOneOperationGiveRightResults) {
  for (const KnownAnswer& answer : kKnownAnswers) {
    SCOPED_TRACE(std::string(answer.operation));
    ASSERT_TRUE(testhost::LoadPlugin(kPluginPath));
    Mismatches mismatches;
    RunTogether([&](int) { CheckCall(answer.operation, answer.input, 0, answer.output, mismatches); });
    EXPECT_EQ(mismatches.seen, std::vector<std::string>{});
  }
}

}  // namespace
