// A second, independent implementation of each format, written plainly from its rules
// with no regard for speed, for comparing the plug-in with byte for byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace reference {

// Encodes and decodes Base64, quoted-printable and URL components as plain functions from one byte
// string to another, with no shared state. The two escaping encoders write through AppendEscape,
// and their decoders read digits through HexValue, which accepts either case. Malformed input is
// never reported: each decoder has a fixed result for it.
inline const char* const kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for a byte outside the alphabet, which DecodeBase64 skips.
inline int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A byte that is no hex digit counts as 0, so "=4x" decodes to 0x40; both escape decoders rely on
// this.
inline int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// "=" or "%" and the byte's two upper-case hex digits, onto `out`.
inline void AppendEscape(std::string& out, char mark, unsigned char b) {
  const char* digits = "0123456789ABCDEF";
  out += mark;
  out += digits[b >> 4];
  out += digits[b & 15];
}

// Groups of four symbols, "=" padded; CR LF after every (lineWrap rounded down to a
// multiple of 4) symbols, the last full line included.
inline std::string EncodeBase64(const std::string& in, std::int32_t lineWrap) {
  // The remainder is made non-negative first, so 78 becomes 76 and -1 becomes -4. A wrap of 1 to 3
  // becomes 0, and zero or less means no breaks.
  const std::int64_t wrap = lineWrap - (lineWrap % 4 + 4) % 4;
  std::string out;
  out.reserve(in.size() / 3 * 4 + 4 + (wrap > 0 ? in.size() / 3 * 4 / static_cast<std::size_t>(wrap) * 2 + 2 : 0));
  std::int64_t column = 0;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, in.size() - i);
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < 3; ++k) bits = bits << 8 | (k < n ? static_cast<unsigned char>(in[i + k]) : 0);
    // n input bytes fill n + 1 symbols and the rest is padding: the single byte "A" gives bits
    // 0x410000, hence "QQ==".
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kBase64Alphabet[(bits >> (18 - 6 * k)) & 63] : '=';
    column += 4;
    // Both numbers are multiples of 4, so the column meets the wrap exactly and cannot step over
    // it.
    if (wrap > 0 && column == wrap) {
      out += "\r\n";
      column = 0;
    }
  }
  return out;
}

// The first floor(3n/4) bytes of the bits of the n symbols before the first "=": the
// symbols' 6 bits each in a row, a byte out whenever 8 have gathered.
inline std::string DecodeBase64(const std::string& in) {
  std::string out;
  out.reserve(in.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int gathered = 0;
  for (unsigned char c : in) {
    if (c == '=') break;
    const int v = Base64Value(c);
    if (v < 0) continue;
    // At most 12 bits are waiting at once; the mask discards older ones already written out.
    bits = (bits << 6 | static_cast<std::uint32_t>(v)) & 0xFFFF;
    gathered += 6;
    if (gathered >= 8) {
      gathered -= 8;
      out += static_cast<char>(bits >> gathered & 0xFF);
    }
  }
  return out;
}

// Tracks the output column and escapes white space unless another byte that is neither CR nor LF
// follows it.
inline std::string EncodeQuotedPrintable(const std::string& in) {
  std::string out;
  out.reserve(in.size() * 4 + 3);
  int column = 0;
  std::size_t i = 0;
  while (i < in.size()) {
    const unsigned char b = static_cast<unsigned char>(in[i]);
    const bool hasNext = i + 1 < in.size();
    const unsigned char next = hasNext ? static_cast<unsigned char>(in[i + 1]) : 0;
    if (b >= 0x21 && b <= 0x7E && b != '=' && b != '.') {
      out += static_cast<char>(b);
      column += 1;
      i += 1;
    } else if ((b == ' ' || b == '\t') && hasNext && next != '\r' && next != '\n') {
      out += static_cast<char>(b);
      column += 1;
      i += 1;
    } else if (b == '\r' && hasNext && next == '\n') {
      out += "\r\n";
      column = 0;
      i += 2;
    } else {
      // True from column 68 on: an escape begun at 67 ends at 70, one due at 68 moves to a new
      // line.
      if (column + 4 >= 72) {
        out += "=\r\n";
        column = 0;
      }
      AppendEscape(out, '=', b);
      column += 3;
      i += 1;
    }
    // At 75 characters the "=" makes 76. The break is added only if input remains, even when that
    // is a CR LF.
    if (column > 74 && i < in.size()) {
      out += "=\r\n";
      column = 0;
    }
  }
  return out;
}

// White space waits in pending until the next byte decides: a line end drops it, anything else
// writes it out. What still waits at the end of the input is dropped.
inline std::string DecodeQuotedPrintable(const std::string& in) {
  std::string out, pending;
  out.reserve(in.size());
  auto at = [&](std::size_t k) -> int { return k < in.size() ? static_cast<unsigned char>(in[k]) : -1; };
  std::size_t i = 0;
  while (i < in.size()) {
    const int b = at(i);
    if (b == '=') {
      out += pending;
      pending.clear();
      // CR LF must be tested before a lone CR, or its LF would stay behind as data.
      if (at(i + 1) == '\r' && at(i + 2) == '\n') {
        i += 3;
      } else if (at(i + 1) == '\r' || at(i + 1) == '\n') {
        i += 2;
      } else {
        const int high = at(i + 1) < 0 ? 0 : HexValue(static_cast<unsigned char>(at(i + 1)));
        const int low = at(i + 2) < 0 ? 0 : HexValue(static_cast<unsigned char>(at(i + 2)));
        // Three bytes are consumed whatever they are, so "a==41" gives "a", 0x04 and "1"; missing
        // digits count as 0.
        out += static_cast<char>(high * 16 + low);
        i += 3;
      }
    } else if (b == ' ' || b == '\t') {
      pending += static_cast<char>(b);
      i += 1;
    } else if (b == '\r' || b == '\n') {
      pending.clear();
      out += static_cast<char>(b);
      i += 1;
    } else {
      out += pending;
      pending.clear();
      out += static_cast<char>(b);
      i += 1;
    }
  }
  return out;
}

// Works byte by byte, so "~" becomes "%7E" and a two-byte UTF-8 character becomes two escapes.
inline std::string EncodeURLComponent(const std::string& in) {
  std::string out;
  out.reserve(in.size() * 3);
  for (unsigned char b : in) {
    const bool unreserved =
        (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' || b == '.';
    if (unreserved) {
      out += static_cast<char>(b);
    } else {
      AppendEscape(out, '%', b);
    }
  }
  return out;
}

// A "%" with two bytes after it is an escape; one nearer the end is copied.
inline std::string DecodeURLComponent(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    // "%4" at the end is copied as it stands, while "%GG" becomes a zero byte. A "+" stays a "+".
    if (in[i] == '%' && i + 2 < in.size()) {
      out += static_cast<char>(HexValue(static_cast<unsigned char>(in[i + 1])) * 16 +
                               HexValue(static_cast<unsigned char>(in[i + 2])));
      i += 3;
    } else {
      out += in[i];
      i += 1;
    }
  }
  return out;
}

}  // namespace reference
