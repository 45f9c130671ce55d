// Where a quoted-printable decoder's run of bytes copied as they are ends: at the next
// "=" or line end, the only bytes whose rules look at their neighbours (white space in
// the run waits for what follows it). Shared by the scalar walk and the kernels' walk;
// internal linkage, so that a copy compiled for AVX2 stays in the kernel's file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace codecs::qpruns {

// The first "=", CR or LF in [pos, end), or `end`: 8 bytes a word while a word fits
// before `end`, each byte tested for the three by the zero-byte trick, whose lowest
// flag is always a true one.
static inline std::size_t CopiedRunEnd(const unsigned char* in, std::size_t pos, std::size_t end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const auto zeroBytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  static_assert(std::endian::native == std::endian::little, "the lowest flag is the first byte");
  for (; end - pos >= 8; pos += 8) {
    std::uint64_t word;
    std::memcpy(&word, in + pos, sizeof word);
    const std::uint64_t stops =
        zeroBytes(word ^ ('=' * kOnes)) | zeroBytes(word ^ ('\r' * kOnes)) | zeroBytes(word ^ ('\n' * kOnes));
    if (stops != 0) return pos + static_cast<std::size_t>(std::countr_zero(stops)) / 8;
  }
  while (pos < end && in[pos] != '=' && in[pos] != '\r' && in[pos] != '\n') ++pos;
  return pos;
}

}  // namespace codecs::qpruns
