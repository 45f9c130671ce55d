/*
 * Turns the argument list into a Request or a one-line usage error, and writes the help texts.
 * ParseArguments walks the arguments once from left to right and gathers its findings in a
 * Reading; the helpers it calls return an empty string for success or the error's text, and the
 * first error ends the walk. Options may come before the mode, so the rules that depend on the
 * mode wait until the walk is over. A request for help or version returns at once, skipping those
 * rules and whatever follows on the line.
 */
#include "tools/textcodec/Arguments.h"

#include <charconv>

namespace textcodec {
namespace {

// The result points into kModes, which lives as long as the program, so a Request can hold it and
// be copied freely. Null means that no name matches exactly.
const Mode* FindMode(std::string_view name) {
  for (const Mode& mode : kModes) {
    if (mode.name == name) return &mode;
  }
  return nullptr;
}

std::string ModeList() {
  std::string list;
  for (const Mode& mode : kModes) list += (list.empty() ? "" : ", ") + std::string(mode.name);
  return list;
}

// A width is a plain decimal from 0 to 2^31 - 1: no sign, no spaces, no suffix.
std::optional<std::int32_t> ParseWrap(std::string_view text) {
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The empty test must come first, since front() needs a character. from_chars accepts a minus
  // sign, so "-0" would pass as 0 without the second test. It reports 2147483648 as out of range,
  // and for "76x" it stops before the end.
  if (text.empty() || text.front() == '-' || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The command line as it is read, before the mode's own rules are applied to it.
struct Reading {
  Request request;
  bool modeGiven = false;
  bool fileGiven = false;
  // Also serves as the sign that a width was given: the value alone cannot tell, as "-w 76" equals
  // the default.
  std::string wrapSpelling;  // how -w was written, when it was
};

// The first operand is the mode and the second the file, wherever options stand between them. A
// lone "-" in first place is therefore looked up as a mode and refused. fileGiven is kept apart
// from the name because "-" is also the default file.
std::string ReadOperand(Reading& reading, std::string_view operand) {
  if (!reading.modeGiven) {
    reading.request.mode = FindMode(operand);
    if (reading.request.mode == nullptr) {
      return "unknown mode '" + std::string(operand) + "' (modes: " + ModeList() + ")";
    }
    reading.modeGiven = true;
    return {};
  }
  if (reading.fileGiven) return "extra operand '" + std::string(operand) + "': give one FILE at most";
  reading.request.file = std::string(operand);
  reading.fileGiven = true;
  return {};
}

// No value means that the line ended after the option; an empty one, as in "--wrap=", goes on to
// ParseWrap and is refused there. When the option is repeated, the last width and its spelling
// win.
std::string ReadWrap(Reading& reading, std::string_view spelling, std::optional<std::string_view> value) {
  if (!value) return "option " + std::string(spelling) + " needs a number of columns";
  const std::optional<std::int32_t> wrap = ParseWrap(*value);
  if (!wrap) return "invalid wrap size '" + std::string(*value) + "': give a number of columns from 0 to 2147483647";
  reading.request.wrap = *wrap;
  reading.wrapSpelling = spelling;
  return {};
}

// The mode's rules, once the whole line is read.
std::string CheckAgainstMode(const Reading& reading) {
  if (!reading.modeGiven) return "no mode given (modes: " + ModeList() + "); textcodec --help tells more";
  if (!reading.wrapSpelling.empty() && !reading.request.mode->takesWrap) {
    return std::string(reading.request.mode->name) + " takes no option " + reading.wrapSpelling +
           ": its line lengths are fixed";
  }
  return {};
}

}  // namespace

Parsed ParseArguments(const std::vector<std::string_view>& arguments) {
  Reading reading;
  Request& request = reading.request;
  bool optionsEnded = false;
  const auto fail = [](std::string reason) { return Parsed{std::nullopt, std::move(reason)}; };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Takes the following argument as an option's value and moves the loop's own index past it, so
    // that it is not read again as an operand. It takes whatever stands there: "-w -d" fails with
    // '-d' as the wrap size.
    const auto next = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= arguments.size()) return std::nullopt;
      return arguments[++i];
    };
    std::string error;
    // After "--" everything is an operand, so a file may be named "-d". The test for an empty
    // argument must stand before front().
    if (optionsEnded || argument == "-" || argument.empty() || argument.front() != '-') {
      error = ReadOperand(reading, argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument.starts_with("--")) {
      const std::size_t equals = argument.find('=');
      // Without an '=' the position is npos, and substr then yields the whole argument.
      const std::string_view name = argument.substr(0, equals);
      const std::optional<std::string_view> inline_value =
          equals == std::string_view::npos ? std::nullopt : std::optional(argument.substr(equals + 1));
      if (name == "--help" || name == "--version") {
        request.action = name == "--help" ? Action::kHelp : Action::kVersion;
        // Carries the mode read so far: "qp --help" describes qp, while "--help qp" gives the
        // tool's own help.
        return {request, {}};
      }
      // "--decode=x" fails this test and falls through to the unknown option below.
      if (name == "--decode" && !inline_value) {
        request.decode = true;
      } else if (name == "--wrap") {
        error = ReadWrap(reading, "--wrap", inline_value ? inline_value : next());
      } else if (name == "--plugin") {
        const std::optional<std::string_view> path = inline_value ? inline_value : next();
        if (!path || path->empty()) return fail("option --plugin needs the plug-in file's path");
        request.plugin = std::string(*path);
      } else {
        error = "unknown option '" + std::string(argument) + "'";
      }
    } else {
      // A cluster of short options, getopt's way: -dw0 is -d -w 0.
      for (std::size_t at = 1; at < argument.size() && error.empty(); ++at) {
        const char option = argument[at];
        if (option == 'h') {
          request.action = Action::kHelp;
          return {request, {}};
        }
        if (option == 'd') {
          request.decode = true;
        } else if (option == 'w') {
          // All that follows the w in the cluster is its value: "-dw0" leaves "0", but "-wd"
          // leaves "d", which is no number. The cluster is then used up, hence the break; with
          // nothing left, the next argument is the value.
          const std::string_view rest = argument.substr(at + 1);
          error = ReadWrap(reading, "-w", rest.empty() ? next() : std::optional(rest));
          break;
        } else {
          error = "unknown option '-" + std::string(1, option) + "'";
        }
      }
    }
    if (!error.empty()) return fail(std::move(error));
  }
  std::string error = CheckAgainstMode(reading);
  if (!error.empty()) return fail(std::move(error));
  return {request, {}};
}

std::string HelpText(const Mode* mode) {
  const std::string pluginOptions =
      "      --plugin=PATH  the plug-in file to run (default: $TEXTCODECS_PLUGIN, else the one\n"
      "                     installed or built beside this textcodec)\n"
      "  -h, --help         this help\n"
      "      --version      the tool's version and the plug-in's interface version\n";
  if (mode == nullptr) {
    std::string text =
        "Usage: textcodec MODE [OPTION]... [FILE]\n"
        "Encodes FILE, or standard input when FILE is - or left out, to standard output, or\n"
        "decodes it with -d, by the TextCodecs plug-in, loaded into a stand-in for its host.\n"
        "\nModes:\n";
    for (const Mode& each : kModes) {
      // Pads the name to 8 columns, so "qp" gets 6 spaces. A name in kModes must not be longer
      // than 8 characters, or the unsigned subtraction wraps to a huge count.
      text += "  " + std::string(each.name) + std::string(8 - each.name.size(), ' ') + std::string(each.summary) +
              " (" + std::string(each.encoder) + ", " + std::string(each.decoder) + ")\n";
    }
    return text + "\nOptions:\n" + pluginOptions +
           "\n'textcodec MODE --help' tells a mode's options. Exit status: 0 done, 1 failed, 2 wrong usage.\n";
  }
  const std::string name(mode->name);
  std::string text = "Usage: textcodec " + name + " [-d]" + (mode->takesWrap ? " [-w COLS]" : "") + " [FILE]\n" +
                     "Encodes FILE, or standard input when FILE is - or left out, to standard output:\n" +
                     std::string(mode->summary) + "; or decodes it with -d.\nIt runs the plug-in's " +
                     std::string(mode->encoder) + " and " + std::string(mode->decoder) + ".\n\n";
  text += "  -d, --decode       decode: the decoder is lenient and skips what it cannot read\n";
  if (mode->takesWrap) {
    text +=
        "  -w, --wrap=COLS    end a line after every COLS characters, rounded down to a multiple\n"
        "                     of 4, with CR LF (76 by default); 0 to 3 give one unbroken line.\n"
        "                     Wrapped output ends with a CR LF, as base64 ends its last line\n";
  }
  return text + pluginOptions;
}

}  // namespace textcodec
