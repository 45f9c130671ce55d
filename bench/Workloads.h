// The benchmark's workloads: what each operation is timed and counted on. Every input
// comes from a fixed seed, so every run, on either architecture, sees the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Workload {
  std::string id;         // short name for the command line and the counts file
  std::string label;      // as the table shows it
  std::string operation;  // the plug-in's function
  std::optional<std::int32_t> lineWrap;
  bool shortCall = false;  // a short string: the host frame's cost per call is the point
  double ratioTarget = 0;  // x86-64: at least this fraction of memcpy's speed; 0 for none
  double insnTarget = 0;   // AArch64: at most this many instructions per byte (per call if shortCall); 0 for none
  std::string input;
  std::string plain;  // for a decoder: the bytes its input encodes
};

// Calls of the operation in one instruction count: enough that the set-up's share is
// nothing, few enough that qemu runs the count in seconds.
int CountedCalls(const Workload& workload);

// The workloads in table order, their inputs left empty.
std::vector<Workload> WorkloadList();

// Fills in the input. Inputs that are an encoding are made by the loaded plug-in's
// encoder, so the decoders see exactly what the encoders give.
bool MakeInput(Workload& workload);

// The raw material, exposed for the peers' notes and checks.
std::string RandomBytes(std::size_t length, std::uint32_t seed);
std::string MailText(std::size_t length, std::uint32_t seed);
std::string MixedText(std::size_t length, std::uint32_t seed);

}  // namespace bench
