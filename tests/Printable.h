// Bytes as a failure report shows them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace testprint {

// Printable, with every other byte as \xNN, cut short so a report stays readable.
inline std::string Printable(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < 300; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      text += static_cast<char>(b);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      text += escaped;
    }
  }
  if (bytes.size() > 300) text += "... (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

}  // namespace testprint
