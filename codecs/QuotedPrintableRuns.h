// The runs of bytes the quoted-printable codecs copy as they are, found 8 bytes a word:
// each byte of a word tested at once for the bytes that end a run, by arithmetic that
// carries nothing from one byte to the next. Shared by the scalar walks and the
// kernels' walk; internal linkage, so that a copy compiled for AVX2 stays in the
// kernel's file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace codecs::qpruns {

static_assert(std::endian::native == std::endian::little, "a word's first byte is its lowest");

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;
constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7F;

// The high bit of each byte of `word` equal to `b`.
static inline std::uint64_t BytesEqual(std::uint64_t word, unsigned char b) {
  const std::uint64_t v = word ^ (b * kOnes);
  return ~(((v & kLowBits) + kLowBits) | v) & kHighBits;
}

// What ends a decoder's run: "=", CR and LF, the only bytes whose rules look at their
// neighbours (white space in the run waits for what follows it).
static inline std::uint64_t DecoderStops(std::uint64_t word) {
  return BytesEqual(word, '=') | BytesEqual(word, '\r') | BytesEqual(word, '\n');
}

// What ends an encoder's run: any byte but printable ASCII other than "=" and ".",
// space and tab. (White space right before a line end is escaped too: the caller
// looks at the byte after the run.)
static inline std::uint64_t EncoderStops(std::uint64_t word) {
  const std::uint64_t low = word & kLowBits;
  const std::uint64_t control = ~(low + 0x6060606060606060) & kHighBits;  // below 0x20
  const std::uint64_t del = (low + kOnes) & kHighBits;                    // 0x7F
  return (word & kHighBits) | del | (control & ~BytesEqual(word, '\t')) | BytesEqual(word, '=') | BytesEqual(word, '.');
}

static inline std::uint64_t LoadWord(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The first byte in [pos, end) that `stops` flags, or `end`. The last word, shorter
// than 8 bytes, is filled out with "=", which ends every run: it is the 8 bytes that
// end at `end` shifted down, or for an input shorter than that, put together a byte at
// a time; either way nothing outside [0, end) is read.
template <typename Stops>
static inline std::size_t FirstStop(const unsigned char* in, std::size_t pos, std::size_t end, Stops stops) {
  for (; end - pos >= 8; pos += 8) {
    if (const std::uint64_t flags = stops(LoadWord(in + pos)); flags != 0) {
      return pos + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
    }
  }
  const std::size_t left = end - pos;
  if (left == 0) return end;
  std::uint64_t word = '=' * kOnes << (8 * left);
  if (end >= 8) {
    word |= LoadWord(in + end - 8) >> (8 * (8 - left));
  } else {
    for (std::size_t k = 0; k < left; ++k) word |= std::uint64_t{in[pos + k]} << (8 * k);
  }
  return pos + static_cast<std::size_t>(std::countr_zero(stops(word))) / 8;
}

// Where a decoder's run of bytes copied as they are ends: the first "=", CR or LF in
// [pos, end), or `end`.
static inline std::size_t CopiedRunEnd(const unsigned char* in, std::size_t pos, std::size_t end) {
  return FirstStop(in, pos, end, DecoderStops);
}

}  // namespace codecs::qpruns
