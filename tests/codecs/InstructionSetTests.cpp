// Which kernels the codecs run: AVX2 only where both the CPU has it and the operating
// system saves the YMM registers, and on this machine what it really offers.

#include <gtest/gtest.h>

#include "codecs/InstructionSet.h"

namespace {

using codecs::InstructionSet;

TEST(KernelChoice, Avx2NeedsTheCpuAndTheOperatingSystem) {
  struct Row {
    bool avx2;
    bool osSavesYmm;
    InstructionSet chosen;
  };
  for (const Row& row : {Row{false, false, InstructionSet::kScalar}, Row{true, false, InstructionSet::kScalar},
                         Row{false, true, InstructionSet::kScalar}, Row{true, true, InstructionSet::kAvx2}}) {
    EXPECT_EQ(codecs::ChooseX86InstructionSet({.avx2 = row.avx2, .osSavesYmm = row.osSavesYmm}), row.chosen)
        << "avx2 " << row.avx2 << ", YMM state saved " << row.osSavesYmm;
  }
}

// The compiler's own CPU check (which asks XGETBV too) is an independent reading of
// what this machine offers; the codecs must come to the same answer, and keep it.
TEST(KernelChoice, ThisMachineRunsWhatItOffers) {
#if defined(__x86_64__)
  const InstructionSet offered = __builtin_cpu_supports("avx2") ? InstructionSet::kAvx2 : InstructionSet::kScalar;
#elif defined(__aarch64__)
  const InstructionSet offered = InstructionSet::kNeon;
#else
  const InstructionSet offered = InstructionSet::kScalar;
#endif
  EXPECT_EQ(codecs::ChosenInstructionSet(), offered);
  EXPECT_EQ(codecs::ChosenInstructionSet(), offered);
}

}  // namespace
