/*
 * Builds the benchmark's table of workloads and the bytes each one runs on. WorkloadList gives
 * rows with targets but no bytes; MakeInput then picks a row's generator by its id, so an id
 * changed in one must be changed in the other. Three seeded generators make the raw material. An
 * encoder's row runs on it directly, while a decoder's row keeps it in `plain` and runs on what
 * Encoded gets for it from the plug-in.
 */
#include "bench/Workloads.h"

#include <array>
#include <random>
#include <string_view>

#include "testhost/StandInHost.h"

namespace bench {
namespace {

constexpr std::size_t kMiB = 1 << 20;

// What the plug-in's encoder gives for `plain`; empty when it gives nothing.
std::string Encoded(const char* operation, const std::string& plain, std::optional<std::int32_t> lineWrap) {
  // Tests whether a wrap is present, not its value: a lineWrap of 0 is still passed on, and only
  // nullopt takes the call without that argument.
  std::optional<std::string> result =
      lineWrap ? testhost::Run(operation, plain, *lineWrap) : testhost::Run(operation, plain);
  return result.value_or(std::string());
}

}  // namespace

std::string RandomBytes(std::size_t length, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  // Each draw fills four bytes, low byte first by shifting, so the result does not depend on the
  // machine's byte order. For a length of 6 the second draw gives bytes 4 and 5, and its upper
  // half is dropped.
  for (std::size_t i = 0; i < length; i += 4) {
    std::uint32_t word = random();
    for (std::size_t j = i; j < length && j < i + 4; ++j, word >>= 8) bytes[j] = static_cast<char>(word & 0xFF);
  }
  return bytes;
}

// Lines of words up to 76 bytes, CR LF ended, now and then an empty line between
// paragraphs; one word in about 24 is accented in UTF-8, which makes about 2% of the
// bytes 0x80 and above.
std::string MailText(std::size_t length, std::uint32_t seed) {
  static constexpr std::array<std::string_view, 40> kWords = {
      "the",   "meeting", "is",     "moved", "to",     "Thursday", "at",     "ten",    "please", "bring",
      "your",  "notes",   "and",    "the",   "report", "for",      "Q3",     "budget", "we",     "will",
      "also",  "review",  "plans",  "a",     "total",  "of",       "1,250",  "units",  "(see",   "attached)",
      "Best,", "regards", "Hello,", "x=42",  "team",   "-",        "thanks", "again.", "on",     "Monday"};
  // One literal is split before its "e" because a hex escape takes in all the hex digits that
  // follow it: "\x9Fe" would be read as a single escape.
  static constexpr std::array<std::string_view, 8> kAccented = {"caf\xC3\xA9",
                                                                "na\xC3\xAFve",
                                                                "M\xC3\xBCller",
                                                                "Gr\xC3\xBC\xC3\x9F"
                                                                "e",
                                                                "se\xC3\xB1or",
                                                                "d\xC3\xA9j\xC3\xA0",
                                                                "\xC3\xA9t\xC3\xA9",
                                                                "Z\xC3\xBCrich"};
  // The standard fixes mt19937's sequence but not what its distributions make of it; plain
  // remainders keep the text the same with any library. An added draw or a changed word list
  // alters the text, the 64-byte samples included.
  std::mt19937 random(seed);
  std::string text;
  text.reserve(length + 80);
  std::size_t lineStart = 0;
  std::size_t lineLimit = 60 + random() % 17;
  while (text.size() < length) {
    const std::string_view word =
        random() % 24 == 0 ? kAccented[random() % kAccented.size()] : kWords[random() % kWords.size()];
    // The 1 is for the space before the word. With 70 bytes on the line and a limit of 76, a
    // five-byte word still fits and a six-byte one starts a new line. An empty line always takes
    // its word, as the longest has 9 bytes and the lowest limit is 60.
    if (text.size() - lineStart + word.size() + 1 > lineLimit) {
      text += random() % 8 == 0 ? "\r\n\r\n" : "\r\n";
      lineStart = text.size();
      lineLimit = 60 + random() % 17;
    } else if (text.size() != lineStart) {
      text += ' ';
    }
    text += word;
  }
  // The last word can run past `length`; the cut may fall inside a word, a CR LF or an accented
  // letter.
  text.resize(length);
  return text;
}

// Two bytes in three unreserved (letters, digits, "-", "_", "."), the rest any other byte.
std::string MixedText(std::size_t length, std::uint32_t seed) {
  static constexpr std::string_view kUnreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.";
  std::array<char, 256> others{};
  std::size_t otherCount = 0;
  for (int b = 0; b < 256; ++b) {
    // The view leaves out the literal's terminator, so byte 0 lands among the others: 65
    // unreserved bytes leave 191.
    if (kUnreserved.find(static_cast<char>(b)) == std::string_view::npos) others[otherCount++] = static_cast<char>(b);
  }
  std::mt19937 random(seed);
  std::string text(length, '\0');
  for (char& c : text) {
    c = random() % 3 != 0 ? kUnreserved[random() % kUnreserved.size()] : others[random() % otherCount];
  }
  return text;
}

std::vector<Workload> WorkloadList() {
  // The fields go by position: after shortCall comes ratioTarget, then insnTarget.
  return {
      {"enc-b64-lw0", "EncodeBase64, lineWrap 0", "EncodeBase64", 0, false, 0.75, 0.30, {}, {}},
      {"enc-b64-lw76", "EncodeBase64, lineWrap 76 (CR LF)", "EncodeBase64", 76, false, 0.50, 0.35, {}, {}},
      {"dec-b64-unbroken", "DecodeBase64, unbroken", "DecodeBase64", std::nullopt, false, 0.55, 1.0, {}, {}},
      {"dec-b64-crlf76", "DecodeBase64, CR LF every 76", "DecodeBase64", std::nullopt, false, 0.40, 1.2, {}, {}},
      {"enc-b64-64B", "EncodeBase64, 64 B call (lineWrap 0)", "EncodeBase64", 0, true, 0.12, 400, {}, {}},
      {"dec-b64-88B", "DecodeBase64, 88 B call", "DecodeBase64", std::nullopt, true, 0.10, 500, {}, {}},
      {"enc-qp", "EncodeQuotedPrintable, mail text", "EncodeQuotedPrintable", std::nullopt, false, 0.10, 2, {}, {}},
      {"dec-qp", "DecodeQuotedPrintable, its encoding", "DecodeQuotedPrintable", std::nullopt, false, 0.30, 2, {}, {}},
      {"enc-qp-64B", "EncodeQuotedPrintable, 64 B call", "EncodeQuotedPrintable", std::nullopt, true, 0, 0, {}, {}},
      {"dec-qp-70B", "DecodeQuotedPrintable, 70 B call", "DecodeQuotedPrintable", std::nullopt, true, 0, 0, {}, {}},
      {"enc-url", "EncodeURLComponent, mixed text", "EncodeURLComponent", std::nullopt, false, 0.08, 2, {}, {}},
      {"dec-url", "DecodeURLComponent, its encoding", "DecodeURLComponent", std::nullopt, false, 0.20, 2, {}, {}},
      {"enc-url-32B", "EncodeURLComponent, 32 B call", "EncodeURLComponent", std::nullopt, true, 0.15, 400, {}, {}},
  };
}

int CountedCalls(const Workload& workload) { return workload.shortCall ? 2000 : 4; }

bool MakeInput(Workload& w) {
  const auto attachment = [] { return RandomBytes(kMiB, 1); };
  if (w.id == "enc-b64-lw0" || w.id == "enc-b64-lw76") {
    w.input = attachment();
  } else if (w.id == "dec-b64-unbroken") {
    w.plain = attachment();
    w.input = Encoded("EncodeBase64", w.plain, 0);
  } else if (w.id == "dec-b64-crlf76") {
    w.plain = attachment();
    w.input = Encoded("EncodeBase64", w.plain, 76);
  } else if (w.id == "enc-b64-64B") {
    w.input = RandomBytes(64, 2);
  } else if (w.id == "dec-b64-88B") {
    w.plain = RandomBytes(64, 2);
    // 64 bytes make 21 full groups and a padded one: 22 * 4 = 88 symbols.
    w.input = Encoded("EncodeBase64", w.plain, 0);
  } else if (w.id == "enc-qp") {
    w.input = MailText(kMiB, 3);
  } else if (w.id == "dec-qp") {
    w.plain = MailText(kMiB, 3);
    w.input = Encoded("EncodeQuotedPrintable", w.plain, std::nullopt);
  } else if (w.id == "enc-qp-64B") {
    w.input = MailText(64, 23);  // an "=" and an accent of two bytes: three escapes
  } else if (w.id == "dec-qp-70B") {
    w.plain = MailText(64, 23);
    // Each of the three escapes turns one byte into three: 64 + 3 * 2 = 70.
    w.input = Encoded("EncodeQuotedPrintable", w.plain, std::nullopt);
  } else if (w.id == "enc-url") {
    w.input = MixedText(kMiB, 4);
  } else if (w.id == "dec-url") {
    w.plain = MixedText(kMiB, 4);
    w.input = Encoded("EncodeURLComponent", w.plain, std::nullopt);
  } else if (w.id == "enc-url-32B") {
    w.input = MixedText(32, 5);
  } else {
    return false;
  }
  // Also catches an encoder that gave nothing, which Encoded turns into an empty string.
  return !w.input.empty();
}

}  // namespace bench
