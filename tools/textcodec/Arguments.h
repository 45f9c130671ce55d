// The command line, read the way coreutils' base64 reads its own:
//   textcodec [--plugin PATH] MODE [-d] [-w COLS] [FILE]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textcodec {

// A format the tool speaks, and the plug-in's operations that do the work.
struct Mode {
  std::string_view name;
  std::string_view encoder;
  std::string_view decoder;
  bool takesWrap;
  std::string_view summary;
};

inline constexpr Mode kModes[] = {
    {"base64", "EncodeBase64", "DecodeBase64", true, "Base64, in lines of 76 characters ended by CR LF"},
    {"qp", "EncodeQuotedPrintable", "DecodeQuotedPrintable", false, "quoted-printable, for mail text parts"},
    {"url", "EncodeURLComponent", "DecodeURLComponent", false, "percent-encoding, for a URL component"},
};

inline constexpr std::int32_t kDefaultWrap = 76;

enum class Action { kRun, kHelp, kVersion };

struct Request {
  Action action = Action::kRun;
  const Mode* mode = nullptr;  // null for the tool's own help and version
  bool decode = false;
  std::int32_t wrap = kDefaultWrap;
  std::string file = "-";
  std::optional<std::string> plugin;  // --plugin, if given
};

// What the command line asks for, or the one-line reason it makes no sense.
struct Parsed {
  std::optional<Request> request;
  std::string usageError;
};
Parsed ParseArguments(const std::vector<std::string_view>& arguments);

// The help text for `mode`, or the tool's own for null.
std::string HelpText(const Mode* mode);

}  // namespace textcodec
