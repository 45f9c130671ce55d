// Many threads call the operations at once on a freshly loaded plug-in, so the
// first uses (every slot fill) race with each other and with calls already running.

#include <atomic>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/PluginTest.h"

namespace {

constexpr int kThreads = 16;
constexpr int kRoundsPerThread = 60;

using ThreadStressTest = PluginTest;

std::string RandomBytes(std::mt19937& random, std::size_t length) {
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST_F(ThreadStressTest, ConcurrentFirstCallsAllGiveRightResults) {
  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      start.arrive_and_wait();
      for (int round = 0; round < kRoundsPerThread; ++round) {
        // A known answer first, so the very first, racing calls are checked too.
        if (testhost::Run("DecodeBase64", "Zm9v\r\nYmFy") != "foobar") ++failures;
        if (testhost::Run("EncodeBase64", "foobar", 4) != "Zm9v\r\nYmFy\r\n") ++failures;
        const std::string plain = RandomBytes(random, random() % 200);
        const auto encoded = testhost::Run("EncodeBase64", plain, static_cast<std::int32_t>(random() % 100));
        if (!encoded || testhost::Run("DecodeBase64", *encoded) != plain) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
