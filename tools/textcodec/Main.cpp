// textcodec: the plug-in's six operations on the command line, run through the
// stand-in host, in the manner of coreutils' base64:
//   textcodec base64 [-d] [-w COLS] [FILE]     textcodec qp [-d] [FILE]     textcodec url [-d] [FILE]

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "testhost/StandInHost.h"
#include "tools/textcodec/Arguments.h"
#include "tools/textcodec/Input.h"
#include "tools/textcodec/Output.h"
#include "tools/textcodec/Plugin.h"

namespace {

using textcodec::Mode;
using textcodec::PrepareResultRoom;
using textcodec::Request;

constexpr std::uint64_t kMaxResult = 0x7FFFFFFF;
constexpr const char* kLimitText = "the 2147483647 bytes (2^31 - 1) a result can hold";

int Fail(int status, const std::string& reason) {
  std::fprintf(stderr, "textcodec: %s\n", reason.c_str());
  return status;
}

// EncodeBase64's length, as the README gives it: 4 symbols per 3 bytes or part of
// them, CR LF after every line of lineWrap symbols rounded down to a multiple of 4.
std::uint64_t Base64Length(std::uint64_t inputLength, std::int32_t lineWrap) {
  const std::uint64_t wrap = lineWrap >= 4 ? static_cast<std::uint64_t>(lineWrap) / 4 * 4 : 0;
  const std::uint64_t symbols = inputLength / 3 * 4 + (inputLength % 3 == 0 ? 0 : 4);
  return wrap == 0 ? symbols : symbols + symbols / wrap * 2;
}

// The shortest result `inputLength` bytes can encode to: Base64's is exact; the other
// encoders write at least one byte for each byte in. Decoders never add bytes.
std::uint64_t ShortestResult(const Request& request, std::uint64_t inputLength) {
  if (request.decode) return 0;
  return request.mode->takesWrap ? Base64Length(inputLength, request.wrap) : inputLength;
}

// The longest result `inputLength` bytes can give, host's extra bytes included.
std::uint64_t LongestResult(const Request& request, std::uint64_t inputLength) {
  constexpr std::uint64_t kHostExtra = 64;
  if (request.decode) return inputLength + kHostExtra;
  if (request.mode->takesWrap) return Base64Length(inputLength, request.wrap) + kHostExtra;
  // Three bytes for each byte in, and quoted-printable's soft break of three after every 75.
  return inputLength * 3 + inputLength * 3 / 25 + kHostExtra;
}

// Said before the work, from the input's length alone.
std::string RefusalFromLength(const Request& request, const textcodec::Input& input, std::uint64_t inputLength) {
  const std::uint64_t shortest = ShortestResult(request, inputLength);
  if (shortest <= kMaxResult) return {};
  const std::string bytes = std::to_string(inputLength) + " bytes";
  if (request.mode->takesWrap) {
    return input.Name() + ": its " + bytes + " encode to " + std::to_string(shortest) + " bytes, more than " +
           kLimitText;
  }
  return input.Name() + ": its " + bytes + " encode to at least as many, more than " + kLimitText;
}

// Why the plug-in gave null: the limit when the result may pass it, else the host.
std::string WhyNoResult(const Request& request, std::string_view operation, const textcodec::Input& input) {
  const std::uint64_t length = input.Bytes().size();
  const bool mayPassLimit = request.decode ? length > kMaxResult : !request.mode->takesWrap && length * 3 > kMaxResult;
  if (mayPassLimit) return input.Name() + ": its result would pass " + std::string(kLimitText);
  return std::string(operation) + " gave no result for " + input.Name() + " (the host could not build it)";
}

// The host string borrows the input's bytes (the mapped file or the read buffer), so
// nothing is copied. An empty input gets a string of its own: a borrowed null address
// would read as bytes the host cannot give.
testhost::String HostStringOf(std::span<const unsigned char> bytes) {
  if (bytes.empty()) return testhost::NewString("");
  return testhost::NewStringOver(bytes.data(), bytes.size());
}

int PrintVersion(const std::string& pluginPath) {
  std::string text = "textcodec (TextCodecs) " TEXTCODECS_VERSION "\n";
  const std::string error = textcodec::LoadPluginFile(pluginPath);
  if (error.empty()) {
    const std::vector<std::int32_t> versions = testhost::ReportedVersions();
    text +=
        "plug-in " + pluginPath + ": " +
        (versions.empty() ? "reports no interface version" : "interface version " + std::to_string(versions.back())) +
        "\n";
  }
  const std::string written = textcodec::WriteAll(STDOUT_FILENO, text);
  if (!error.empty()) return Fail(1, error);
  return written.empty() ? 0 : Fail(1, written);
}

int Run(const Request& request, const std::string& pluginPath) {
  if (std::string error = textcodec::LoadPluginFile(pluginPath); !error.empty()) return Fail(1, error);
  testhost::SetLeanMode(true);
  const Mode& mode = *request.mode;
  const std::string_view name = request.decode ? mode.decoder : mode.encoder;
  const std::optional<testhost::Operation> operation = testhost::FindOperation(name);
  if (!operation) return Fail(1, pluginPath + " registers no " + std::string(name));

  textcodec::Input input;
  if (std::string error = input.Open(request.file); !error.empty()) return Fail(1, error);
  if (input.KnownLength()) {
    if (std::string refusal = RefusalFromLength(request, input, *input.KnownLength()); !refusal.empty()) {
      return Fail(1, refusal);
    }
  }
  // A stream is read only as far as shows that its result cannot fit.
  const std::size_t enough = request.decode ? std::numeric_limits<std::size_t>::max() : kMaxResult;
  if (std::string error = input.Load(enough); !error.empty()) return Fail(1, error);
  if (std::string refusal = RefusalFromLength(request, input, input.Bytes().size()); !refusal.empty()) {
    return Fail(1, refusal);
  }

  testhost::String data = HostStringOf(input.Bytes());
  PrepareResultRoom(LongestResult(request, input.Bytes().size()));
  testhost::String result = request.decode   ? testhost::Call(*operation, data)
                            : mode.takesWrap ? testhost::Call(*operation, data, request.wrap)
                                             : testhost::Call(*operation, data);
  int status = 0;
  if (result == nullptr) {
    status = Fail(1, WhyNoResult(request, name, input));
  } else {
    const std::span<const unsigned char> bytes(testhost::BytesAddress(result), testhost::Length(result));
    // Wrapped Base64 ends its last line as it ends every other, as base64 does.
    const bool wrapped = !request.decode && mode.takesWrap && request.wrap >= 4;
    const bool lastLineOpen = !bytes.empty() && bytes.back() != '\n';
    const std::string written = textcodec::WriteAll(STDOUT_FILENO, bytes, wrapped && lastLineOpen ? "\r\n" : "");
    if (!written.empty()) status = Fail(1, written);
    testhost::Release(result);
  }
  testhost::Release(data);
  for (const std::string& violation : testhost::Violations()) status = Fail(1, "host: " + violation);
  testhost::UnloadPlugin();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const textcodec::Parsed parsed = textcodec::ParseArguments(arguments);
  if (!parsed.request) return Fail(2, parsed.usageError);
  const Request& request = *parsed.request;
  if (request.action == textcodec::Action::kHelp) {
    const std::string text = textcodec::HelpText(request.mode);
    const std::string written = textcodec::WriteAll(STDOUT_FILENO, text);
    return written.empty() ? 0 : Fail(1, written);
  }
  const textcodec::Located plugin = textcodec::LocatePlugin(request.plugin ? &*request.plugin : nullptr);
  if (!plugin.error.empty()) return Fail(1, plugin.error);
  if (request.action == textcodec::Action::kVersion) return PrintVersion(plugin.path);
  return Run(request, plugin.path);
}
