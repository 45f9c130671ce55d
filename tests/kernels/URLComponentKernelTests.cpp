// Each URL-component kernel this machine runs, held to the scalar walk: both passes of
// the encoder and the decoder on every length around the block sizes, "%" at every
// place a block boundary can cut an escape, and whole random inputs of many shapes.
// Inputs sit in exact-size heap buffers (the sanitizers see a read one byte too far),
// results in buffers with a canary after them.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codecs/URLComponent.h"
#include "tests/kernels/KernelSets.h"

namespace {

using codecs::ByteSpan;
using codecs::InstructionSet;
using codecs::OutputSpan;
using Bytes = std::vector<unsigned char>;

struct Pass {
  std::uint64_t (*length)(ByteSpan);
  bool (*fill)(ByteSpan, OutputSpan);
};
struct Kernels {
  Pass encode, decode;
};

Kernels KernelsOf(InstructionSet set) {
  switch (set) {
#if defined(__x86_64__)
    case InstructionSet::kAvx2:
      return {{codecs::avx2::URLComponentEncodedLength, codecs::avx2::EncodeURLComponent},
              {codecs::avx2::URLComponentDecodedLength, codecs::avx2::DecodeURLComponent}};
#endif
#if defined(__aarch64__)
    case InstructionSet::kNeon:
      return {{codecs::neon::URLComponentEncodedLength, codecs::neon::EncodeURLComponent},
              {codecs::neon::URLComponentDecodedLength, codecs::neon::DecodeURLComponent}};
#endif
    default:
      return {{codecs::scalar::URLComponentEncodedLength, codecs::scalar::EncodeURLComponent},
              {codecs::scalar::URLComponentDecodedLength, codecs::scalar::DecodeURLComponent}};
  }
}
const Kernels kScalar = KernelsOf(InstructionSet::kScalar);

constexpr std::size_t kCanary = 48;
constexpr unsigned char kCanaryByte = 0xA5;

// A copy of `bytes` that ends exactly where its heap block ends, `offset` bytes in.
class ExactInput {
 public:
  ExactInput(const Bytes& bytes, std::size_t offset)
      : block_(new unsigned char[offset + bytes.size()]), offset_(offset), size_(bytes.size()) {
    if (!bytes.empty()) std::memcpy(block_.get() + offset, bytes.data(), bytes.size());
  }
  ByteSpan span() const { return {block_.get() + offset_, size_}; }

 private:
  std::unique_ptr<unsigned char[]> block_;
  std::size_t offset_, size_;
};

// Runs `pass` into an out of `size` bytes followed by a canary; the result, if filled.
struct Filled {
  bool filled;
  Bytes bytes;
  bool canaryIntact;
};
Filled Fill(const Pass& pass, ByteSpan in, std::size_t size) {
  std::unique_ptr<unsigned char[]> block(new unsigned char[size + kCanary]);
  std::memset(block.get(), 0, size);
  std::memset(block.get() + size, kCanaryByte, kCanary);
  const bool filled = pass.fill(in, OutputSpan(block.get(), size));
  bool intact = true;
  for (std::size_t i = 0; i < kCanary; ++i) intact = intact && block[size + i] == kCanaryByte;
  return {filled, Bytes(block.get(), block.get() + size), intact};
}

std::string Shown(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string shown;
  for (const unsigned char b : bytes) {
    if (b >= 0x20 && b < 0x7F) {
      shown += static_cast<char>(b);
    } else {
      shown += {'\\', 'x', kDigits[b >> 4], kDigits[b & 15]};
    }
  }
  return shown.size() > 200 ? shown.substr(0, 200) + "..." : shown;
}

// Both passes of `kernel` against the scalar walk on `in` placed `offset` bytes into its block.
testing::AssertionResult SameAsScalar(const Pass& kernel, const Pass& scalar, const Bytes& bytes,
                                      std::size_t offset = 0) {
  const ExactInput input(bytes, offset);
  const std::uint64_t expectedLength = scalar.length(input.span());
  const Filled expected = Fill(scalar, input.span(), expectedLength);
  const std::uint64_t length = kernel.length(input.span());
  if (length != expectedLength) {
    return testing::AssertionFailure() << "length " << length << ", scalar " << expectedLength << " for "
                                       << bytes.size() << " bytes: " << Shown(bytes);
  }
  const Filled got = Fill(kernel, input.span(), length);
  if (!got.filled || !got.canaryIntact || got.bytes != expected.bytes) {
    return testing::AssertionFailure() << "filled " << got.filled << ", canary " << got.canaryIntact << " for "
                                       << bytes.size() << " bytes at offset " << offset << ": " << Shown(bytes)
                                       << "\n got " << Shown(got.bytes) << "\nwant " << Shown(expected.bytes);
  }
  return testing::AssertionSuccess();
}

class URLComponentKernelTest : public testing::TestWithParam<InstructionSet> {
 protected:
  const Kernels kernels = KernelsOf(GetParam());

  // Both the encoder's and the decoder's passes on the same bytes.
  void ExpectBothSameAsScalar(const Bytes& bytes, std::size_t offset = 0) const {
    EXPECT_TRUE(SameAsScalar(kernels.encode, kScalar.encode, bytes, offset)) << "encoder";
    EXPECT_TRUE(SameAsScalar(kernels.decode, kScalar.decode, bytes, offset)) << "decoder";
  }
};

Bytes Encoded(const Bytes& plain) {
  Bytes out(codecs::scalar::URLComponentEncodedLength(plain));
  EXPECT_TRUE(codecs::scalar::EncodeURLComponent(plain, out));
  return out;
}

Bytes FromAlphabet(std::size_t length, const std::string& alphabet, std::mt19937& random) {
  Bytes bytes(length);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(alphabet[random() % alphabet.size()]);
  return bytes;
}

// Text where two bytes in three stand for themselves: words, spaces, punctuation and
// two-byte UTF-8 letters.
Bytes MixedText(std::size_t length, std::mt19937& random) {
  static const std::string kWords[] = {"caf\xC3\xA9", "na\xC3\xAFve", "50%", "a+b",  "x=1&y=2",      "path/to",
                                       "plain",       "words",        "~me", "(ok)", "\xE2\x80\x94", "Q.E.D"};
  Bytes text;
  while (text.size() < length) {
    const std::string& word = kWords[random() % std::size(kWords)];
    text.insert(text.end(), word.begin(), word.end());
    text.push_back(random() % 4 == 0 ? ',' : ' ');
  }
  text.resize(length);
  return text;
}

// The shapes every length is tried in; decoder-minded ones hold many "%".
std::vector<Bytes> Shapes(std::size_t length, std::mt19937& random) {
  std::vector<Bytes> shapes = {
      FromAlphabet(length, "abcXYZ019-_.", random),      // all plain
      FromAlphabet(length, " %~/\x80\xff\x01", random),  // all escaped
      MixedText(length, random),
      FromAlphabet(length, "%4aF0%zG", random),  // dense "%" and hex digits
      FromAlphabet(length, "%%%%A", random),     // runs of "%"
  };
  Bytes binary(length);
  for (unsigned char& b : binary) b = static_cast<unsigned char>(random());
  shapes.push_back(binary);
  Bytes encoded = Encoded(MixedText(length, random));
  encoded.resize(length);  // cut anywhere, even inside an escape
  shapes.push_back(encoded);
  // "%" or "%4" as the last bytes, where no escape fits.
  for (const char* ending : {"%", "%4", "%%"}) {
    Bytes ended = FromAlphabet(length, "ab%41", random);
    for (std::size_t i = 0; i < std::strlen(ending) && i < length; ++i)
      ended[length - 1 - i] = ending[std::strlen(ending) - 1 - i];
    shapes.push_back(ended);
  }
  return shapes;
}

TEST_P(URLComponentKernelTest, EveryLengthUpTo300InEveryShape) {
  std::mt19937 random(7);
  for (std::size_t length = 0; length <= 300; ++length) {
    for (const Bytes& shape : Shapes(length, random)) ExpectBothSameAsScalar(shape, length % 7);
  }
}

TEST_P(URLComponentKernelTest, AllByteValuesInEveryPosition) {
  Bytes all(256);
  for (std::size_t b = 0; b < 256; ++b) all[b] = static_cast<unsigned char>(b);
  // Each rotation moves every byte value across the block boundaries.
  for (std::size_t shift = 0; shift < 64; ++shift) {
    Bytes rotated(all.begin() + static_cast<std::ptrdiff_t>(shift), all.end());
    rotated.insert(rotated.end(), all.begin(), all.begin() + static_cast<std::ptrdiff_t>(shift));
    ExpectBothSameAsScalar(rotated);
    ExpectBothSameAsScalar(Encoded(rotated));
  }
}

// Every byte value as the first and as the second digit of an escape, at every place of
// a 64-byte block: a byte that is no hex digit counts as 0, and the escape still takes it.
TEST_P(URLComponentKernelTest, EveryByteAsEitherDigitAtEveryPlaceOfABlock) {
  for (unsigned value = 0; value < 256; ++value) {
    const auto b = static_cast<unsigned char>(value);
    // Seven bytes a turn, prime to 64, so the escapes fall at every place of the blocks.
    const unsigned char turn[] = {'%', b, '7', 'x', '%', 'c', b};
    Bytes bytes;
    while (bytes.size() < 7 * 64 + 100) bytes.insert(bytes.end(), std::begin(turn), std::end(turn));
    ExpectBothSameAsScalar(bytes);
  }
}

// Lengths from 161 on run several blocks in a row, each block's escapes carried into the next.
TEST_P(URLComponentKernelTest, PercentAtEveryPositionOfABlockAndAcrossItsEdges) {
  for (const std::size_t length :
       {16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 66u, 67u, 96u, 97u, 128u, 129u, 130u, 161u, 225u, 289u}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const char* escape : {"%", "%41", "%4", "%%", "%a%"}) {
        Bytes bytes(length, 'b');
        for (std::size_t i = 0; escape[i] != '\0' && at + i < length; ++i)
          bytes[at + i] = static_cast<unsigned char>(escape[i]);
        ExpectBothSameAsScalar(bytes);
      }
    }
  }
}

TEST_P(URLComponentKernelTest, RunsOfPercentOfEveryLengthAcrossBlockBoundaries) {
  for (std::size_t run = 1; run <= 12; ++run) {
    for (std::size_t at = 0; at < 140; ++at) {
      Bytes bytes(200, 'c');
      for (std::size_t i = at; i < at + run; ++i) bytes[i] = '%';
      ExpectBothSameAsScalar(bytes);
      bytes.resize(at + run);  // the run ends the input
      ExpectBothSameAsScalar(bytes);
    }
  }
  // Blocks of nothing but "%", so every block's escapes depend on those before it.
  for (const std::size_t length : {64u, 65u, 66u, 127u, 128u, 129u, 192u, 1000u})
    ExpectBothSameAsScalar(Bytes(length, '%'));
}

TEST_P(URLComponentKernelTest, LongInputsOfEveryShapeAtEveryAlignment) {
  std::mt19937 random(11);
  for (const std::size_t length : {4096u, 65537u, 200003u}) {
    for (const Bytes& shape : Shapes(length, random)) {
      for (std::size_t offset = 0; offset < 32; offset += 13) ExpectBothSameAsScalar(shape, offset);
    }
  }
}

// Past a megabyte the kernels' vector counters have been emptied and refilled.
TEST_P(URLComponentKernelTest, InputsLongerThanTheVectorCountersHold) {
  std::mt19937 random(13);
  const std::size_t length = (std::size_t{1} << 20) + 3;
  ExpectBothSameAsScalar(Encoded(MixedText(length, random)));
  ExpectBothSameAsScalar(FromAlphabet(length, "%4a%%b", random));
}

// A fill whose out is not the measured length says so and writes nothing past out.
TEST_P(URLComponentKernelTest, WrongSizeOutsAreTurnedDown) {
  std::mt19937 random(5);
  for (const std::size_t length : {1u, 2u, 3u, 15u, 32u, 33u, 64u, 66u, 100u, 257u, 1000u}) {
    for (const Bytes& shape : Shapes(length, random)) {
      const ExactInput input(shape, 0);
      for (const Pass* pass : {&kernels.encode, &kernels.decode}) {
        const std::uint64_t measured = pass->length(input.span());
        for (const std::uint64_t size : {measured - 1, measured + 1, std::uint64_t{0}, measured / 2}) {
          if (size == measured || size > measured + 1) continue;
          const Filled got = Fill(*pass, input.span(), static_cast<std::size_t>(size));
          EXPECT_FALSE(got.filled) << "out of " << size << " for " << measured << ": " << Shown(shape);
          EXPECT_TRUE(got.canaryIntact) << "out of " << size << " for " << measured << ": " << Shown(shape);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, URLComponentKernelTest, testing::ValuesIn(RunnableInstructionSets()),
                         [](const testing::TestParamInfo<InstructionSet>& info) {
                           return InstructionSetName(info.param);
                         });

}  // namespace
