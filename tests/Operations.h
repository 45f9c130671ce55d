// The six operations by name, each with what the reference codecs say it returns.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/ReferenceCodecs.h"

inline constexpr std::array<std::string_view, 6> kOperationNames = {
    "EncodeBase64",          "DecodeBase64",       "EncodeQuotedPrintable",
    "DecodeQuotedPrintable", "EncodeURLComponent", "DecodeURLComponent",
};

// What `operation` returns for `input`; `lineWrap` is only EncodeBase64's.
inline std::string ReferenceResult(std::string_view operation, const std::string& input, std::int32_t lineWrap = 76) {
  if (operation == "EncodeBase64") return reference::EncodeBase64(input, lineWrap);
  if (operation == "DecodeBase64") return reference::DecodeBase64(input);
  if (operation == "EncodeQuotedPrintable") return reference::EncodeQuotedPrintable(input);
  if (operation == "DecodeQuotedPrintable") return reference::DecodeQuotedPrintable(input);
  if (operation == "EncodeURLComponent") return reference::EncodeURLComponent(input);
  if (operation == "DecodeURLComponent") return reference::DecodeURLComponent(input);
  return "no operation is called " + std::string(operation);
}
