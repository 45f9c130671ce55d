// The faults in force (testhost::Faults) and the one that acts inside a host
// function: rewriting the input of the call in progress while its result is built.
// Internal to testhost/.
#pragma once

#include <atomic>
#include <string_view>

#include "testhost/StandInHost.h"

namespace testhost::internal {

// True when any fault is set: host functions look at the faults only then, so a host
// without faults takes no lock for them.
inline std::atomic<bool> gAnyFault{false};
inline bool AnyFault() { return gAnyFault.load(std::memory_order_relaxed); }
void ReplaceFaults(const Faults& faults);

void VisitFaultsImpl(void (*visit)(const Faults&, void*), void* context);
// Runs `visit(faults)` under the faults' lock, without copying them.
template <typename Visit>
void VisitFaults(Visit visit) {
  VisitFaultsImpl([](const Faults& faults, void* context) { (*static_cast<Visit*>(context))(faults); }, &visit);
}
// Whether the fault `read` picks is set; false at once when no fault is.
template <typename Read>
bool FaultSet(Read read) {
  if (!AnyFault()) return false;
  bool set = false;
  VisitFaults([&](const Faults& faults) { set = read(faults); });
  return set;
}

// The call in progress on this thread, for the rewrite: the host made it, so it knows
// the operation and its input.
void BeginCall(std::string_view operation, String input);
void EndCall();
// ZOKABuildString's part of Faults::rewriteInputWhileBuilding.
void RewriteInputIfAsked();

}  // namespace testhost::internal
