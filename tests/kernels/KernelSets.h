// The instruction sets whose kernels this machine can run, for tests that hold each
// kernel to the scalar reference: always the scalar code, and the set the codecs
// choose for themselves when it is another.
#pragma once

#include <string>
#include <vector>

#include "codecs/InstructionSet.h"

inline std::vector<codecs::InstructionSet> RunnableInstructionSets() {
  std::vector<codecs::InstructionSet> sets{codecs::InstructionSet::kScalar};
  if (codecs::ChosenInstructionSet() != codecs::InstructionSet::kScalar) sets.push_back(codecs::ChosenInstructionSet());
  return sets;
}

inline std::string InstructionSetName(codecs::InstructionSet set) {
  switch (set) {
    case codecs::InstructionSet::kScalar:
      return "Scalar";
    case codecs::InstructionSet::kAvx2:
      return "Avx2";
    case codecs::InstructionSet::kNeon:
      return "Neon";
  }
  return "Unknown";
}
