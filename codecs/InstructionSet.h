// Which kernels the codecs run: chosen once per process from what the machine can do.
#pragma once

namespace codecs {

enum class InstructionSet { kScalar, kAvx2, kNeon };

// What the CPU and the operating system offer, as cpuid and XGETBV report it.
struct X86Features {
  bool avx2 = false;        // cpuid leaf 7, EBX bit 5
  bool osSavesYmm = false;  // OSXSAVE set and XCR0 holds the SSE and AVX state bits
};

// The kernels for a machine with `features`: AVX2 only where the OS saves YMM state.
InstructionSet ChooseX86InstructionSet(X86Features features);

// The instruction set this process runs. On AArch64 NEON, part of the baseline; on
// x86-64 read from the CPU at the first call and kept (every first caller stores the
// same answer). A build made with TEXTCODECS_FORCE_SCALAR always runs the scalar code.
InstructionSet ChosenInstructionSet();

}  // namespace codecs
