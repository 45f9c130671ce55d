/*
 * Turns what cpuid and XGETBV report into a choice of AVX2 or scalar kernels, kept in an atomic
 * for later calls; scalar-only builds answer without asking the CPU.
 */
#include "codecs/InstructionSet.h"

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
  // XGETBV raises an invalid-opcode fault unless OSXSAVE is set.
  if (osxsave) {
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    constexpr unsigned kSseAndAvxState = 0x6;
    // Both bits must be on: 0x7 passes, while 0x3 leaves 0x2 and fails.
    features.osSavesYmm = (xcr0Low & kSseAndAvxState) == kSseAndAvxState;
  }
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) features.avx2 = (ebx & bit_AVX2) != 0;
  return features;
}

}  // namespace

constinit std::atomic<unsigned> gChosenX86{0};

unsigned ChooseX86Once() {
  // The plus one keeps kScalar, which is 0, apart from "not asked yet": scalar is stored as 1,
  // AVX2 as 2.
  const unsigned chosen = static_cast<unsigned>(ChooseX86InstructionSet(ReadX86Features())) + 1;
  gChosenX86.store(chosen, std::memory_order_relaxed);
  return chosen;
}
#endif

#if defined(TEXTCODECS_FORCE_SCALAR) || !(defined(__aarch64__) || defined(__x86_64__))
InstructionSet ChosenInstructionSet() { return InstructionSet::kScalar; }
#endif

}  // namespace codecs
