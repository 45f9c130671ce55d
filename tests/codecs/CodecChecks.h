// One input through one codec, checked every way the in-process tests and fuzzers
// share: the chosen kernel and the scalar code each measure the reference codec's
// length and fill exactly that many bytes with the reference's bytes; a buffer one
// byte shorter or longer, or of a wrongly guessed length, is turned down; and no fill
// reads past its input or writes past its output. Inputs and outputs sit right before
// an inaccessible page, so any stray access faults in every build; exact-size heap
// copies let a sanitizer see one byte too far, and a canary after a buffer shows a
// stray write where neither would.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "tests/Printable.h"
#include "tests/codecs/CodecTable.h"
#include "tests/codecs/GuardedRegion.h"

namespace codectest {

using testprint::Printable;

struct FillOutcome {
  bool filled = false;
  std::string_view bytes;  // the guarded buffer after the fill, until the next one
  bool strayWrite = false;
};

constexpr std::size_t kCanaryLength = 64;
constexpr unsigned char CanaryByte(std::size_t i) { return static_cast<unsigned char>(0xA5 ^ (i * 29)); }

// How many ways each fill is made: tests make all three; fuzzers, for speed, only the
// guarded one, which already faults on the first byte too far.
enum class Placements { kEvery, kGuardedOnly };

// Which implementations are held to the reference: both, or for a fuzz run that its
// input names, one.
enum class Passes { kBoth, kChosen, kScalar };

// One fill into `size` bytes three ways: before the guard page, into an exact-size heap
// block, and before a canary; all three must agree.
inline FillOutcome FillEveryWay(const Implementation& pass, ByteSpan in, std::int32_t lineWrap, std::size_t size,
                                Placements placements = Placements::kEvery) {
  FillOutcome outcome;
  const OutputSpan guarded = GuardedOutputs().Tail(size);
  std::fill(guarded.begin(), guarded.end(), 0);
  outcome.filled = pass.fill(in, lineWrap, guarded);
  outcome.bytes = std::string_view(reinterpret_cast<const char*>(guarded.data()), size);
  if (placements == Placements::kGuardedOnly) return outcome;

  const std::unique_ptr<unsigned char[]> heap(new unsigned char[size]());
  const bool heapFilled = pass.fill(in, lineWrap, OutputSpan(heap.get(), size));

  const std::unique_ptr<unsigned char[]> canaried(new unsigned char[size + kCanaryLength]());
  for (std::size_t i = 0; i < kCanaryLength; ++i) canaried[size + i] = CanaryByte(i);
  const bool canariedFilled = pass.fill(in, lineWrap, OutputSpan(canaried.get(), size));
  for (std::size_t i = 0; i < kCanaryLength; ++i) outcome.strayWrite |= canaried[size + i] != CanaryByte(i);

  const auto same = [&](const unsigned char* bytes) {
    return size == 0 || std::memcmp(bytes, guarded.data(), size) == 0;
  };
  if (heapFilled != outcome.filled || canariedFilled != outcome.filled ||
      (outcome.filled && (!same(heap.get()) || !same(canaried.get())))) {
    outcome.strayWrite = true;  // the same fill gave other bytes elsewhere: it touched what it must not
  }
  return outcome;
}

// What is wrong with `codec` on `input`, or nothing. When nothing is, the reference's
// result goes to `result` if asked for.
inline std::string Disagreement(const Codec& codec, const std::string& input, std::int32_t lineWrap = 76,
                                std::string* result = nullptr, Placements placements = Placements::kEvery,
                                Passes passes = Passes::kBoth) {
  std::string expected = codec.reference(input, lineWrap);
  const auto where = [&](const char* implementation) {
    std::string text = std::string(codec.name) + " (" + implementation + ")";
    if (codec.format == Format::kBase64 && codec.encodes) text += " with lineWrap " + std::to_string(lineWrap);
    return text + " of " + std::to_string(input.size()) + " bytes \"" + Printable(input) + "\": ";
  };
  if (input.size() > GuardedInputs().Capacity() || expected.size() + 1 > GuardedOutputs().Capacity()) {
    return where("either") + "too long for the guarded regions";
  }
  const OutputSpan guardedInput = GuardedInputs().Tail(input.size());
  if (!input.empty()) std::memcpy(guardedInput.data(), input.data(), input.size());
  const bool everyWay = placements == Placements::kEvery;
  std::unique_ptr<unsigned char[]> heapCopy;
  if (everyWay) {
    heapCopy.reset(new unsigned char[input.size()]);
    if (!input.empty()) std::memcpy(heapCopy.get(), input.data(), input.size());
  }
  const ByteSpan heapInput = everyWay ? ByteSpan(heapCopy.get(), input.size()) : ByteSpan(guardedInput);

  const struct {
    const char* name;
    Implementation pass;
    Passes alone;
  } implementations[] = {{"chosen", codec.chosen, Passes::kChosen}, {"scalar", codec.scalar, Passes::kScalar}};
  for (const auto& [name, pass, alone] : implementations) {
    if (passes != Passes::kBoth && passes != alone) continue;
    for (const ByteSpan in : {ByteSpan(guardedInput), heapInput}) {
      if (!everyWay && in.data() != guardedInput.data()) break;  // the same input again
      const std::uint64_t measured = pass.length(in, lineWrap);
      if (measured != expected.size()) {
        return where(name) + "measured " + std::to_string(measured) + ", the reference gives " +
               std::to_string(expected.size());
      }
    }
    const FillOutcome exact = FillEveryWay(pass, guardedInput, lineWrap, expected.size(), placements);
    if (!exact.filled) return where(name) + "did not fill a buffer of the measured length";
    if (exact.bytes != expected) {
      return where(name) + "gave \"" + Printable(exact.bytes) + "\"\n    wanted \"" + Printable(expected) + "\"";
    }
    if (exact.strayWrite) return where(name) + "wrote outside a buffer of the measured length";
    if (everyWay && FillEveryWay(pass, heapInput, lineWrap, expected.size()).bytes != expected) {
      return where(name) + "gave other bytes from a heap copy of the input";
    }
    for (const std::size_t wrongSize : {expected.size() - 1, expected.size() + 1}) {
      if (wrongSize == static_cast<std::size_t>(-1)) continue;  // nothing is shorter than empty
      const FillOutcome wrong = FillEveryWay(pass, guardedInput, lineWrap, wrongSize, placements);
      if (wrong.filled) return where(name) + "claimed to fill " + std::to_string(wrongSize) + " bytes exactly";
      if (wrong.strayWrite) return where(name) + "wrote outside a buffer of " + std::to_string(wrongSize) + " bytes";
    }
    // A wrong guess is proved wrong by the fill, whatever size it is.
    const std::uint64_t guessed = codec.guess != nullptr ? codec.guess(guardedInput) : codecs::kNoGuess;
    if (guessed != codecs::kNoGuess && guessed != expected.size() && guessed < GuardedOutputs().Capacity()) {
      const FillOutcome wrong = FillEveryWay(pass, guardedInput, lineWrap, guessed, placements);
      if (wrong.filled)
        return where(name) + "claimed to fill the guessed " + std::to_string(guessed) + " bytes exactly";
      if (wrong.strayWrite) return where(name) + "wrote outside a buffer of the guessed " + std::to_string(guessed);
    }
  }
  if (result != nullptr) *result = std::move(expected);
  return {};
}

}  // namespace codectest
