// Which kernels the codecs run: chosen once per process from what the machine can do.
#pragma once

#include <atomic>

namespace codecs {

enum class InstructionSet { kScalar, kAvx2, kNeon };

// What the CPU and the operating system offer, as cpuid and XGETBV report it.
struct X86Features {
  bool avx2 = false;        // cpuid leaf 7, EBX bit 5
  bool osSavesYmm = false;  // OSXSAVE set and XCR0 holds the SSE and AVX state bits
};

// The kernels for a machine with `features`: AVX2 only where the OS saves YMM state.
InstructionSet ChooseX86InstructionSet(X86Features features);

#if defined(__x86_64__) && !defined(TEXTCODECS_FORCE_SCALAR)
// 0 until the first call has asked the CPU; then the chosen set plus one. The value
// stands alone (nothing else is published with it), so relaxed order is enough.
// Constant-initialized (constinit where it is defined), which the check cannot see here.
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
[[gnu::visibility("hidden")]] extern constinit std::atomic<unsigned> gChosenX86;
static_assert(std::atomic<unsigned>::is_always_lock_free);
// Asks the CPU, keeps the answer in gChosenX86 and gives it.
[[gnu::visibility("hidden"), gnu::cold]] unsigned ChooseX86Once();
#endif

// The instruction set this process runs. On AArch64 NEON, part of the baseline; on
// x86-64 read from the CPU at the first call and kept (every first caller stores the
// same answer). A build made with TEXTCODECS_FORCE_SCALAR always runs the scalar code.
// Inline where the kernels run, so a short call's dispatch is a constant or one load;
// the scalar-only build (for tests) calls out.
#if defined(TEXTCODECS_FORCE_SCALAR) || !(defined(__aarch64__) || defined(__x86_64__))
InstructionSet ChosenInstructionSet();
#elif defined(__aarch64__)
inline InstructionSet ChosenInstructionSet() { return InstructionSet::kNeon; }
#else
inline InstructionSet ChosenInstructionSet() {
  unsigned chosen = gChosenX86.load(std::memory_order_relaxed);
  if (chosen == 0) [[unlikely]]
    chosen = ChooseX86Once();
  return static_cast<InstructionSet>(chosen - 1);
}
#endif

}  // namespace codecs
