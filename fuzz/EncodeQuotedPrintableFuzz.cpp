// EncodeQuotedPrintable on any bytes: against the reference, back through the decoder,
// and, apart from both, the output a mail transport must get: lines of at most 76
// characters, broken only by CR LF, none ending in white space or starting with ".".

#include "fuzz/FuzzHost.h"

namespace {

void RequireMailSafeLines(const std::string& encoded) {
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i <= encoded.size(); ++i) {
    const bool lineEnds = i == encoded.size() || encoded[i] == '\r' || encoded[i] == '\n';
    if (!lineEnds) {
      const auto b = static_cast<unsigned char>(encoded[i]);
      fuzz::Require((b >= 0x20 && b <= 0x7E) || b == '\t', "a quoted-printable line holds a control or high byte");
      continue;
    }
    const std::size_t lineLength = i - lineStart;
    fuzz::Require(lineLength <= 76, "a quoted-printable line is longer than 76 characters");
    if (lineLength > 0) {
      const char last = encoded[i - 1];
      fuzz::Require(last != ' ' && last != '\t', "a quoted-printable line ends in white space");
      fuzz::Require(encoded[lineStart] != '.', "a quoted-printable line starts with a full stop");
    }
    if (i == encoded.size()) break;
    fuzz::Require(encoded.compare(i, 2, "\r\n") == 0, "a quoted-printable line ends in a lone CR or LF");
    ++i;  // past the LF
    lineStart = i + 1;
  }
}

void RequireRoundTripAndMailSafeLines(const fuzz::Operation& op, const fuzz::CallOutcome& outcome) {
  fuzz::RequireRoundTrip(op, outcome);
  if (outcome.result) RequireMailSafeLines(*outcome.result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzOneCall(fuzz::kEncodeQuotedPrintable, data, size, RequireRoundTripAndMailSafeLines);
  return 0;
}
