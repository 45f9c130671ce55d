// What the quoted-printable kernel tests share: each pass of a kernel checked against
// the scalar walk's on one input, with the input right before a page that cannot be
// read and the output right before one that cannot be written, so that a stray read
// or write faults; a fill into one byte less or one more must give false.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codecs/QuotedPrintable.h"
#include "tests/codecs/GuardedRegion.h"
#include "tests/kernels/KernelSets.h"

namespace qptest {

using codecs::InstructionSet;

// One pass: the measure of a result and the fill of it.
struct Pass {
  std::uint64_t (*length)(codecs::ByteSpan);
  bool (*fill)(codecs::ByteSpan, codecs::OutputSpan);
};

inline Pass EncoderOf(InstructionSet set) {
  switch (set) {
#if defined(__x86_64__)
    case InstructionSet::kAvx2:
      return {codecs::avx2::QuotedPrintableEncodedLength, codecs::avx2::EncodeQuotedPrintable};
#endif
#if defined(__aarch64__)
    case InstructionSet::kNeon:
      return {codecs::neon::QuotedPrintableEncodedLength, codecs::neon::EncodeQuotedPrintable};
#endif
    default:
      return {codecs::scalar::QuotedPrintableEncodedLength, codecs::scalar::EncodeQuotedPrintable};
  }
}

// An encoder to test, named for the test's name.
struct NamedEncoder {
  std::string name;
  Pass pass;
};
inline void PrintTo(const NamedEncoder& encoder, std::ostream* os) { *os << encoder.name; }

// The encoders of every instruction set this machine can run, and each driver of a
// kernel on its own as well as the entries that choose between them by length.
inline std::vector<NamedEncoder> RunnableEncoders() {
  std::vector<NamedEncoder> encoders;
  for (const InstructionSet set : RunnableInstructionSets())
    encoders.push_back({InstructionSetName(set), EncoderOf(set)});
#if defined(__aarch64__)
  encoders.push_back(
      {"NeonByBlocks",
       {codecs::neon::QuotedPrintableEncodedLengthByBlocks, codecs::neon::EncodeQuotedPrintableByBlocks}});
#endif
#if defined(__x86_64__)
  if (codecs::ChosenInstructionSet() == InstructionSet::kAvx2) {
    encoders.push_back(
        {"Avx2ByBlocks",
         {codecs::avx2::QuotedPrintableEncodedLengthByBlocks, codecs::avx2::EncodeQuotedPrintableByBlocks}});
    encoders.push_back(
        {"Avx2ByChunks",
         {codecs::avx2::QuotedPrintableEncodedLengthByChunks, codecs::avx2::EncodeQuotedPrintableByChunks}});
  }
#endif
  return encoders;
}

inline Pass DecoderOf(InstructionSet set) {
  switch (set) {
#if defined(__x86_64__)
    case InstructionSet::kAvx2:
      return {codecs::avx2::QuotedPrintableDecodedLength, codecs::avx2::DecodeQuotedPrintable};
#endif
#if defined(__aarch64__)
    case InstructionSet::kNeon:
      return {codecs::neon::QuotedPrintableDecodedLength, codecs::neon::DecodeQuotedPrintable};
#endif
    default:
      return {codecs::scalar::QuotedPrintableDecodedLength, codecs::scalar::DecodeQuotedPrintable};
  }
}

// The largest input a check takes.
constexpr std::size_t kMaxInput = std::size_t{1} << 18;

inline std::string FillGuarded(const Pass& pass, codecs::ByteSpan in, std::size_t length, bool* filled) {
  const codecs::OutputSpan out = codectest::GuardedOutputs().Tail(length);
  *filled = pass.fill(in, out);
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// `tested` measures and fills `input` as `scalar` does, and turns down a result one
// byte shorter or longer.
inline void ExpectSameAsScalar(const Pass& scalar, const Pass& tested, const std::string& input) {
  ASSERT_LE(input.size(), kMaxInput);
  const codecs::OutputSpan in = codectest::GuardedInputs().Tail(input.size());
  if (!input.empty()) std::memcpy(in.data(), input.data(), input.size());
  const codecs::ByteSpan span(in);
  const std::uint64_t expectedLength = scalar.length(span);
  bool filled = false;
  const std::string expected = FillGuarded(scalar, span, expectedLength, &filled);
  ASSERT_TRUE(filled);
  const std::uint64_t length = tested.length(span);
  ASSERT_EQ(length, expectedLength) << testing::PrintToString(input);
  const std::string got = FillGuarded(tested, span, length, &filled);
  EXPECT_TRUE(filled) << testing::PrintToString(input);
  ASSERT_EQ(got, expected) << testing::PrintToString(input);
  if (length > 0) {
    FillGuarded(tested, span, length - 1, &filled);
    EXPECT_FALSE(filled) << "one byte short, " << testing::PrintToString(input);
  }
  FillGuarded(tested, span, length + 1, &filled);
  EXPECT_FALSE(filled) << "one byte over, " << testing::PrintToString(input);
}

// The scalar walk's encoding of `plain`.
inline std::string ScalarEncoding(const std::string& plain) {
  const codecs::ByteSpan span(reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
  std::string encoded(codecs::scalar::QuotedPrintableEncodedLength(span), '\0');
  codecs::scalar::EncodeQuotedPrintable(
      span, codecs::OutputSpan(reinterpret_cast<unsigned char*>(encoded.data()), encoded.size()));
  return encoded;
}

inline std::string RandomOver(const std::string& alphabet, std::size_t length, std::mt19937& random) {
  std::string s(length, '\0');
  for (char& c : s) c = alphabet[random() % alphabet.size()];
  return s;
}

}  // namespace qptest
