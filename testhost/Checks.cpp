/*
 * Takes a snapshot before a call, compares it with the state afterwards, and gathers what differs
 * as text in one process-wide list. CheckBeforeCall and CheckAfterCall have to run as a pair on
 * the thread that makes the call, since leaked strings are recognised by their creator thread.
 * Violation appends to the list under a mutex, and tests read or empty it through Violations and
 * ClearViolations.
 */
#include "testhost/Checks.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testhost/HostState.h"
#include "testhost/StringStore.h"

namespace testhost::internal {
namespace {

std::mutex gViolationsMutex;
std::vector<std::string> gViolations;

}  // namespace

void Violation(std::string what) {
  std::lock_guard lock(gViolationsMutex);
  gViolations.push_back(std::move(what));
}

BeforeCall CheckBeforeCall(std::string_view name, String data) {
  // For null data inputLive keeps its default of true, so the call still goes ahead.
  BeforeCall before;
  if (data != nullptr) {
    const std::string function = "the call of " + std::string(name);
    before.inputLive = VisitLive(data, function.c_str(),
                                 [&before](StringObject* input) { before.inputReferences = input->references; });
  }
  before.firstSerial = NextSerial();
  return before;
}

void CheckAfterCall(std::string_view name, String data, const BeforeCall& before, String result) {
  const std::string where = " (" + std::string(name) + ")";
  // Findings are collected here and reported after the visits to the live table have ended.
  std::vector<std::string> seen;
  if (data != nullptr) {
    const bool live = VisitLive(data, nullptr, [&](StringObject* input) {
      if (input->references.load() != before.inputReferences) seen.push_back("the input's references changed" + where);
      if (input->locks.load() != 0) seen.push_back("the input was left locked" + where);
      // The checksum would cost more than the call itself in a benchmark.
      if (input->checksummed && Thorough() && Checksum(input->bytes, input->length) != input->checksum) {
        seen.push_back("the input's bytes changed" + where);
      }
    });
    if (!live) seen.push_back("the input was released during the call" + where);
  }
  if (result != nullptr) {
    const bool live = VisitLive(result, nullptr, [&](StringObject* built) {
      if (built->references.load() != 1) seen.push_back("the result does not hold exactly one reference" + where);
      if (built->hasCanary && !CanaryIntact(built))
        seen.push_back("the result was written past its extra byte" + where);
    });
    if (!live) seen.push_back("the result is not a live string" + where);
  }
  // Other threads' calls may have strings of their own in flight.
  std::size_t leaked = 0;
  ForEachLive([&](StringObject* object) {
    // With firstSerial 40, this thread's string 41 counts unless it is the result; string 39 does
    // not.
    leaked += Handle(object) != result && object->serial >= before.firstSerial &&
              object->creator == std::this_thread::get_id();
  });
  // One report covers the call, however many strings were left.
  if (leaked != 0) seen.push_back("a string built during the call was left alive" + where);
  for (std::string& violation : seen) Violation(std::move(violation));
}

}  // namespace testhost::internal

namespace testhost {

std::vector<std::string> Violations() {
  std::lock_guard lock(internal::gViolationsMutex);
  // The copy is made while the lock is still held.
  return internal::gViolations;
}

void ClearViolations() {
  std::lock_guard lock(internal::gViolationsMutex);
  internal::gViolations.clear();
}

}  // namespace testhost
