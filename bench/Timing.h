// Best-of timing for contenders that take turns, so that a shared machine's swings
// (absolute figures move by a third) hit every contender of a workload alike.
#pragma once

#include <chrono>
#include <functional>
#include <limits>
#include <vector>

namespace bench {

// Runs its work `calls` times and returns the seconds taken.
using Batch = std::function<double(long calls)>;

// A batch starts with one call left out of its time, which brings the input and the
// result buffers back into the caches after whatever ran between the batches.
template <typename Body>
Batch Timed(Body body) {
  return [body](long calls) mutable {
    body();
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
}

struct Contender {
  Batch batch;
  long calls = 1;  // per batch, set by Calibrate
  double bestSecondsPerCall = std::numeric_limits<double>::infinity();
};

// Doubles the calls per batch until one batch takes at least `seconds`.
inline void Calibrate(Contender& contender, double seconds) {
  contender.calls = 1;
  while (contender.batch(contender.calls) < seconds && contender.calls < (1L << 30)) contender.calls *= 2;
}

// Each round runs one batch of every contender in turn, each after one of the first
// contender's, the baseline the others are measured against: its figure moves the
// most with the machine's load (it is bound by the shared cache), so it gets the most
// chances at a quiet moment. Each contender keeps its best time a call.
inline void RunRounds(std::vector<Contender>& contenders, int rounds) {
  const auto sample = [](Contender& c) {
    const double perCall = c.batch(c.calls) / static_cast<double>(c.calls);
    if (perCall < c.bestSecondsPerCall) c.bestSecondsPerCall = perCall;
  };
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 1; i < contenders.size(); ++i) {
      sample(contenders[0]);
      sample(contenders[i]);
    }
  }
}

}  // namespace bench
