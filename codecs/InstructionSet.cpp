#include "codecs/InstructionSet.h"

#include <atomic>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace codecs {

InstructionSet ChooseX86InstructionSet(X86Features features) {
  return features.avx2 && features.osSavesYmm ? InstructionSet::kAvx2 : InstructionSet::kScalar;
}

#if defined(__x86_64__) && !defined(TEXTCODECS_FORCE_SCALAR)
namespace {

X86Features ReadX86Features() {
  X86Features features;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  if (osxsave) {
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    constexpr unsigned kSseAndAvxState = 0x6;
    features.osSavesYmm = (xcr0Low & kSseAndAvxState) == kSseAndAvxState;
  }
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) features.avx2 = (ebx & bit_AVX2) != 0;
  return features;
}

// 0 until the first call has asked the CPU; then the chosen set plus one. The value
// stands alone (nothing else is published with it), so relaxed order is enough.
constinit std::atomic<unsigned> gChosen{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

}  // namespace
#endif

InstructionSet ChosenInstructionSet() {
#if defined(TEXTCODECS_FORCE_SCALAR)
  return InstructionSet::kScalar;
#elif defined(__aarch64__)
  return InstructionSet::kNeon;
#elif defined(__x86_64__)
  unsigned chosen = gChosen.load(std::memory_order_relaxed);
  if (chosen == 0) {
    chosen = static_cast<unsigned>(ChooseX86InstructionSet(ReadX86Features())) + 1;
    gChosen.store(chosen, std::memory_order_relaxed);
  }
  return static_cast<InstructionSet>(chosen - 1);
#else
  return InstructionSet::kScalar;
#endif
}

}  // namespace codecs
