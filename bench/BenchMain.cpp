// The benchmark driver. Every operation runs through the stand-in host in lean mode, as
// a host program would call it, on the workloads of Workloads.h.
//
//   TextCodecsBench [run] [--counts FILE] [--json FILE] [--passes N] [--rounds N] [--only TEXT]
//       times ours, memcpy of the same input and the peers (where built in), taking
//       turns, and prints the table; --counts names the AArch64 instruction counts,
//       --only keeps the workloads whose id contains TEXT.
//   TextCodecsBench list            the workloads and the calls each is counted over
//   TextCodecsBench count ID CALLS  the set-up and one warm-up call, then CALLS calls:
//       run under the instruction counter with CALLS and with 0, the difference is
//       what the calls cost.
// TEXTCODECS_BENCH_PLUGIN names another plug-in file than the one built beside it.

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Report.h"
#include "bench/Timing.h"
#include "bench/Workloads.h"
#include "testhost/StandInHost.h"
#ifdef TEXTCODECS_BENCH_PEERS
#include "bench/Peers.h"
#endif

namespace {

// The decoder that undoes each encoder, for checking our results.
const char* DecoderOf(const std::string& encoder) {
  if (encoder == "EncodeBase64") return "DecodeBase64";
  if (encoder == "EncodeQuotedPrintable") return "DecodeQuotedPrintable";
  return "DecodeURLComponent";
}

struct Ours {
  testhost::Operation operation;
  std::optional<std::int32_t> lineWrap;
  testhost::String data = nullptr;

  testhost::String Call() const {
    return lineWrap ? testhost::Call(operation, data, *lineWrap) : testhost::Call(operation, data);
  }
};

bool PrepareOurs(const bench::Workload& w, Ours& ours) {
  std::optional<testhost::Operation> operation = testhost::FindOperation(w.operation);
  if (!operation) {
    std::fprintf(stderr, "the plug-in has no %s\n", w.operation.c_str());
    return false;
  }
  ours = {*operation, w.lineWrap, testhost::NewString(w.input)};
  return true;
}

int Count(const std::string& id, long calls) {
  for (bench::Workload& w : bench::WorkloadList()) {
    if (w.id != id) continue;
    Ours ours;
    if (!bench::MakeInput(w) || !PrepareOurs(w, ours)) return 1;
    // The warm-up call binds the plug-in's host services and the loader's symbols in
    // both counts alike.
    for (long i = 0; i <= calls; ++i) {
      if (testhost::String result = ours.Call(); result != nullptr) testhost::Release(result);
    }
    testhost::Release(ours.data);
    return 0;
  }
  std::fprintf(stderr, "no workload %s\n", id.c_str());
  return 2;
}

// Our result, checked: a decoding must give the bytes its input encodes, an encoding
// must decode back to the input.
std::optional<std::string> CheckedResult(const bench::Workload& w, const Ours& ours) {
  testhost::String result = ours.Call();
  if (result == nullptr) return std::nullopt;
  std::string bytes = testhost::Bytes(result);
  testhost::Release(result);
  const bool right =
      w.operation.rfind("Decode", 0) == 0 ? bytes == w.plain : testhost::Run(DecoderOf(w.operation), bytes) == w.input;
  return right ? std::optional<std::string>(std::move(bytes)) : std::nullopt;
}

std::string Machine() {
  std::string model;
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; model.empty() && std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) model = line.substr(line.find(':') + 2);
  }
  utsname name{};
  uname(&name);
  return std::string(name.machine) + ", " + (model.empty() ? "unknown CPU" : model) + ", " +
         std::to_string(std::thread::hardware_concurrency()) + " threads";
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

bench::Result Entry(const bench::Workload& w, std::string library, std::string implementation, std::string note) {
  bench::Result entry;
  entry.workload = &w;
  entry.library = std::move(library);
  entry.implementation = std::move(implementation);
  entry.note = std::move(note);
  return entry;
}

void* (*volatile memcpyCall)(void*, const void*, std::size_t) = &std::memcpy;

// One workload's contenders: memcpy of its input first, then ours, then each peer.
class WorkloadBench {
 public:
  explicit WorkloadBench(const bench::Workload& w) : w_(w), copy_(w.input.size()) {}
  ~WorkloadBench() {
    if (ours_.data != nullptr) testhost::Release(ours_.data);
  }
  WorkloadBench(const WorkloadBench&) = delete;
  WorkloadBench& operator=(const WorkloadBench&) = delete;

  bool Prepare() {
    if (!PrepareOurs(w_, ours_)) return false;
    const std::optional<std::string> expected = CheckedResult(w_, ours_);
    if (!expected) std::fprintf(stderr, "%s: our result is wrong\n", w_.label.c_str());
    contenders_.push_back({bench::Timed([this] { memcpyCall(copy_.data(), w_.input.data(), w_.input.size()); })});
    results_.push_back(Entry(w_, bench::kOurs, bench::kOurs, expected ? "" : "WRONG RESULT"));
    contenders_.push_back({bench::Timed([this] {
      if (testhost::String result = ours_.Call(); result != nullptr) testhost::Release(result);
    })});
#ifdef TEXTCODECS_BENCH_PEERS
    for (bench::Peer& peer : bench::PeersFor(w_)) {
      std::string result;
      peer.run(w_.input, &result);
      if (peer.sameResult && expected && result != *expected) {
        peer.note += peer.note.empty() ? "result differs" : ", result differs";
        std::fprintf(stderr, "%s: %s gives another result\n", w_.label.c_str(), peer.implementation.c_str());
      }
      results_.push_back(Entry(w_, peer.library, peer.implementation, peer.note));
      contenders_.push_back({bench::Timed([this, run = peer.run] { run(w_.input, nullptr); })});
    }
#endif
    for (bench::Contender& c : contenders_) bench::Calibrate(c, 0.0002);
    return true;
  }

  void RunRounds(int rounds) { bench::RunRounds(contenders_, rounds); }

  std::size_t InputLength() const { return w_.input.size(); }
  double MemcpyBest() const { return contenders_[0].bestSecondsPerCall; }

  // Each contender's best, as a ratio to memcpy's best on an input of the same length.
  std::vector<bench::Result> Results(double memcpyBest) const {
    std::vector<bench::Result> results = results_;
    const double bytes = static_cast<double>(w_.input.size());
    const double memcpyRate = bytes / memcpyBest;
    for (std::size_t i = 0; i < results.size(); ++i) {
      const double rate = bytes / contenders_[i + 1].bestSecondsPerCall;
      results[i].mbPerSecond = rate / 1e6;
      results[i].ratioToMemcpy = rate / memcpyRate;
    }
    return results;
  }

 private:
  const bench::Workload& w_;
  Ours ours_;
  std::vector<unsigned char> copy_;
  std::vector<bench::Contender> contenders_;
  std::vector<bench::Result> results_;
};

void AddInstructionCounts(const bench::Workload& w, const std::map<std::string, bench::InstructionCount>& counts,
                          std::vector<bench::Result>& results) {
  const auto count = counts.find(w.id);
  if (count == counts.end() || count->second.calls <= 0) return;
  const double perCall = (count->second.withCalls - count->second.without) / static_cast<double>(count->second.calls);
  for (bench::Result& r : results) {
    if (r.library != bench::kOurs) continue;
    if (w.shortCall) r.insnsPerCall = perCall;
    r.insnsPerByte = perCall / static_cast<double>(w.input.size());
  }
}

// Several passes over all workloads, each a few rounds of turns: a contender's best
// comes from whichever moment the shared machine was quietest for it.
int Run(const std::string& countsPath, const std::string& jsonPath, const std::string& only, int passes, int rounds) {
  std::vector<bench::Workload> workloads = bench::WorkloadList();
  std::erase_if(workloads, [&](const bench::Workload& w) { return w.id.find(only) == std::string::npos; });
  std::vector<std::unique_ptr<WorkloadBench>> benches;
  for (bench::Workload& w : workloads) {
    if (!bench::MakeInput(w)) {
      std::fprintf(stderr, "%s: no input (the encoder it comes from gave nothing)\n", w.label.c_str());
      continue;
    }
    auto workloadBench = std::make_unique<WorkloadBench>(w);
    if (workloadBench->Prepare()) benches.push_back(std::move(workloadBench));
  }
  for (int pass = 0; pass < passes; ++pass) {
    for (auto& workloadBench : benches) workloadBench->RunRounds(rounds);
  }

  const std::map<std::string, bench::InstructionCount> counts =
      countsPath.empty() ? std::map<std::string, bench::InstructionCount>{} : bench::ReadInstructionCounts(countsPath);
  // Workloads whose inputs have one length share memcpy's best on it.
  std::map<std::size_t, double> memcpyBest;
  for (const auto& workloadBench : benches) {
    auto [best, added] = memcpyBest.emplace(workloadBench->InputLength(), workloadBench->MemcpyBest());
    if (!added) best->second = std::min(best->second, workloadBench->MemcpyBest());
  }
  std::vector<bench::Result> results;
  for (const auto& workloadBench : benches) {
    std::vector<bench::Result> measured = workloadBench->Results(memcpyBest[workloadBench->InputLength()]);
    AddInstructionCounts(*measured[0].workload, counts, measured);
    results.insert(results.end(), measured.begin(), measured.end());
  }
  bench::PrintTable(std::cout, workloads, results);
  if (!jsonPath.empty()) {
    std::ofstream json(jsonPath);
    bench::WriteJson(json, UtcNow(), Machine(), results);
    if (!json) {
      std::fprintf(stderr, "cannot write %s\n", jsonPath.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const char* plugin = std::getenv("TEXTCODECS_BENCH_PLUGIN");
  if (!args.empty() && args[0] == "list") {
    for (const bench::Workload& w : bench::WorkloadList()) std::printf("%s %d\n", w.id.c_str(), bench::CountedCalls(w));
    return 0;
  }
  if (!testhost::LoadPlugin(plugin != nullptr ? plugin : TEXTCODECS_PLUGIN_PATH)) {
    std::fprintf(stderr, "cannot load the plug-in\n");
    return 1;
  }
  testhost::SetLeanMode(true);
  int status = 2;
  if (args.size() == 3 && args[0] == "count") {
    status = Count(args[1], std::atol(args[2].c_str()));
  } else {
    std::string countsPath;
    std::string jsonPath;
    std::string only;
    int passes = 10;
    int rounds = 10;
    std::size_t i = !args.empty() && args[0] == "run" ? 1 : 0;
    for (status = 0; i < args.size() && status == 0; i += 2) {
      if (i + 1 >= args.size()) {
        status = 2;
      } else if (args[i] == "--counts") {
        countsPath = args[i + 1];
      } else if (args[i] == "--json") {
        jsonPath = args[i + 1];
      } else if (args[i] == "--only") {
        only = args[i + 1];
      } else if (args[i] == "--passes") {
        passes = std::atoi(args[i + 1].c_str());
      } else if (args[i] == "--rounds") {
        rounds = std::atoi(args[i + 1].c_str());
      } else {
        status = 2;
      }
    }
    if (status == 0) status = Run(countsPath, jsonPath, only, passes, rounds);
  }
  if (status == 2) std::fprintf(stderr, "usage: see the comment at the top of bench/BenchMain.cpp\n");
  testhost::UnloadPlugin();
  return status;
}
