#include "testhost/FaultSwitches.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "testhost/StringStore.h"

namespace testhost::internal {
namespace {

std::mutex gFaultsMutex;
Faults gFaults;

bool NoFault(const Faults& f) {
  return f.unknownNames.empty() && f.unloadableMethods.empty() && !f.buildStringFails && !f.inputBytesUnavailable &&
         !f.builtBytesUnavailable && !f.lenBReports && !f.defineEncodingFails && !f.guardPages &&
         f.rewriteInputWhileBuilding == Faults::InputRewrite::kNone;
}

struct CallInProgress {
  std::string_view operation;
  String input = nullptr;
};
thread_local CallInProgress tCall;

// What the rewrite writes over every input byte of each operation: one that makes
// its result longer, one that makes it shorter. EncodeBase64's length follows from
// the input's alone, so its bytes change to no effect on the length.
struct RewriteBytes {
  std::string_view operation;
  char longer;
  char shorter;
};
constexpr RewriteBytes kRewriteBytes[] = {
    {"EncodeBase64", '\xFF', '\0'},      {"DecodeBase64", 'A', '\n'},  // every byte a symbol / every byte skipped
    {"EncodeQuotedPrintable", '=', 'a'},                               // every byte escaped / none
    {"DecodeQuotedPrintable", 'a', ' '},  // every byte copied / trailing white space, dropped
    {"EncodeURLComponent", ' ', 'a'},     // every byte escaped / none
    {"DecodeURLComponent", 'a', '%'},     // every byte copied / three bytes to one
};

void Rewrite(StringObject* input, char byte) {
  if (input->storage == Storage::kPages) MakeWritable(input->pages);
  std::memset(input->bytes, byte, input->length);
  if (input->storage == Storage::kPages) MakeReadOnly(input->pages);
  // The host's own change: the plug-in is still to give the bytes back as they are now.
  input->checksum = Checksum(input->bytes, input->length);
}

}  // namespace

void ReplaceFaults(const Faults& faults) {
  std::lock_guard lock(gFaultsMutex);
  gFaults = faults;
  gAnyFault.store(!NoFault(gFaults), std::memory_order_relaxed);
  UpdatePlainLean();
}

void UpdatePlainLean() { gPlainLean.store(Lean() && !AnyFault() && !HostileMode() ? 1 : 0, std::memory_order_relaxed); }

void VisitFaultsImpl(void (*visit)(const Faults&, void*), void* context) {
  std::lock_guard lock(gFaultsMutex);
  visit(gFaults, context);
}

void BeginCall(std::string_view operation, String input) { tCall = {operation, input}; }
void EndCall() { tCall = {}; }

void RewriteInputIfAsked() {
  Faults::InputRewrite rewrite = Faults::InputRewrite::kNone;
  VisitFaults([&rewrite](const Faults& faults) { rewrite = faults.rewriteInputWhileBuilding; });
  if (rewrite == Faults::InputRewrite::kNone || tCall.input == nullptr) return;
  const auto* bytes = std::find_if(std::begin(kRewriteBytes), std::end(kRewriteBytes),
                                   [](const RewriteBytes& entry) { return entry.operation == tCall.operation; });
  if (bytes == std::end(kRewriteBytes)) return;
  const char byte = rewrite == Faults::InputRewrite::kLonger ? bytes->longer : bytes->shorter;
  // Only the host's own copy of the caller's bytes is rewritten, never a borrowed one.
  VisitLive(tCall.input, nullptr, [byte](StringObject* input) {
    if (input->rewritable) Rewrite(input, byte);
  });
}

}  // namespace testhost::internal

namespace testhost {

void SetFaults(const Faults& faults) { internal::ReplaceFaults(faults); }

}  // namespace testhost
