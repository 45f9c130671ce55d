// Hex digits as the escaping codecs write and read them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace codecs {

// Encoders write uppercase digits, high nibble first.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// Decoders read 0-9, A-F and a-f; any other byte in a hex position counts as 0.
inline constexpr std::array<std::uint8_t, 256> kHexDigitValue = [] {
  std::array<std::uint8_t, 256> values{};
  for (std::uint8_t d = 0; d < 10; ++d) values[std::size_t{'0'} + d] = d;
  for (std::uint8_t d = 0; d < 6; ++d) {
    values[std::size_t{'A'} + d] = static_cast<std::uint8_t>(10 + d);
    values[std::size_t{'a'} + d] = static_cast<std::uint8_t>(10 + d);
  }
  return values;
}();

// One byte from a two-digit escape.
inline unsigned char HexPairValue(unsigned char high, unsigned char low) {
  return static_cast<unsigned char>(kHexDigitValue[high] << 4 | kHexDigitValue[low]);
}

// Writes "=XX" or "%XX": the escape character, then `b` as two uppercase digits.
inline unsigned char* WriteHexEscape(unsigned char* out, char escape, unsigned char b) {
  out[0] = static_cast<unsigned char>(escape);
  out[1] = static_cast<unsigned char>(kUpperHexDigits[b >> 4]);
  out[2] = static_cast<unsigned char>(kUpperHexDigits[b & 0x0F]);
  return out + 3;
}

}  // namespace codecs
