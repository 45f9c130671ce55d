// What every part of the stand-in host shares: the mode switches, the record of what
// the plug-in registered, and the violations seen. Internal to testhost/.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "testhost/StandInHost.h"

namespace testhost::internal {

struct EncodingObject {
  std::uint32_t code;
};

// What the plug-in told the host at load and since; cleared by each unload.
struct Registrations {
  std::mutex mutex;
  std::vector<std::int32_t> versions;
  std::vector<RegisteredMethod> methods;
  std::vector<EncodingObject*> encodings;
  std::atomic<std::uint64_t> load{0};  // counts loads, so an Operation knows which one it came from
};
Registrations& TheRegistrations();

// Records that the host saw the plug-in (or a caller) misbehave (kept by Checks.cpp).
void Violation(std::string what);

// Word-sized switches: on AArch64 a test of one is a load and a compare-and-branch.
inline std::atomic<unsigned> gLean{0};
inline std::atomic<bool> gLogging{true};

// Read on every host call, so a relaxed load: a mode is switched between calls.
inline bool Lean() { return gLean.load(std::memory_order_relaxed) != 0; }
// The log, and the checks that cost more than the call itself (checksums, filler).
inline bool Thorough() { return !Lean() && gLogging.load(std::memory_order_relaxed); }

// Lean mode with no fault set, outside hostile mode: what the host services' short
// paths need, in one load. Kept by UpdatePlainLean whenever lean mode or the faults change.
inline std::atomic<unsigned> gPlainLean{0};
inline bool PlainLean() { return gPlainLean.load(std::memory_order_relaxed) != 0; }
void UpdatePlainLean();

}  // namespace testhost::internal
