// The benchmark's one table, and the same figures as JSON for the charts.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bench/Workloads.h"

namespace bench {

inline constexpr const char* kOurs = "TextCodecs";

struct Result {
  const Workload* workload = nullptr;
  std::string library;  // kOurs for ours
  std::string implementation;
  std::string note;
  double mbPerSecond = 0;              // input bytes, 10^6 a second
  double ratioToMemcpy = 0;            // input bytes a second over memcpy's on the same length
  std::optional<double> insnsPerByte;  // AArch64, ours only
  std::optional<double> insnsPerCall;  // AArch64, short-string workloads
};

// AArch64 instruction counts as tools/bench.sh writes them, a line per workload:
// "ID CALLS INSNS_WITH_CALLS INSNS_WITHOUT".
struct InstructionCount {
  long calls = 0;
  double withCalls = 0;
  double without = 0;
};
std::map<std::string, InstructionCount> ReadInstructionCounts(const std::string& path);

void PrintTable(std::ostream& out, const std::vector<Workload>& workloads, const std::vector<Result>& results);
void WriteJson(std::ostream& out, const std::string& date, const std::string& machine,
               const std::vector<Result>& results);

}  // namespace bench
