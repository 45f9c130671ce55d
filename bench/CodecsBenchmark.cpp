// Throughput of every operation through the stand-in host, on megabyte attachments
// and on short strings, where the per-call cost of the host frame dominates.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "testhost/StandInHost.h"

namespace {

// The fixed seed makes every run encode the same bytes, since the standard defines the output of
// mt19937. Each 32-bit draw is cut to one char, so the data holds NULs and high bytes too.
std::string RandomBytes(std::size_t length, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Mostly plain text with line breaks, the usual body of a mail.
std::string MailText(std::size_t length) {
  // The equals sign and the two-byte UTF-8 letter give the encoders something to escape among the
  // plain text.
  const std::string line = "The quick brown fox jumps over the lazy dog, caf\xC3\xA9 = 42. ";
  std::string text;
  while (text.size() < length) text += line + (text.size() % 3 == 0 ? "\r\n" : "");
  // The cut can fall anywhere in a line: at 24 bytes the text is "The quick brown fox jump", with
  // no break, equals sign or UTF-8 letter left in it.
  text.resize(length);
  return text;
}

std::string Encoded(const char* encoder, const std::string& plain) { return testhost::Run(encoder, plain).value(); }

// One operation over one input, timed per call; bytes counted are the input's.
void RunOperation(benchmark::State& state, const char* name, const std::string& input) {
  // One input string serves all iterations, so the timing leaves out making it.
  testhost::String data = testhost::NewString(input);
  for (auto _ : state) {
    testhost::String result = testhost::Call(name, data);
    benchmark::DoNotOptimize(result);
    // Releasing inside the loop keeps memory from growing with the iteration count, and makes the
    // release part of the timed cost.
    testhost::Release(result);
  }
  testhost::Release(data);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

constexpr std::size_t kAttachment = 1 << 20;
constexpr std::size_t kShort = 24;

// Needs the plug-in loaded, because the decoders' inputs are made here by its own encoders. A
// decoder's throughput is therefore counted over the encoded text, not over the plain bytes.
void RegisterAll() {
  struct Input {
    const char* label;
    std::string plain;
  };
  static const Input inputs[] = {
      {"attachment_binary", RandomBytes(kAttachment, 1)},
      {"attachment_text", MailText(kAttachment)},
      {"short_text", MailText(kShort)},
  };
  for (const Input& input : inputs) {
    const std::string label = std::string("/") + input.label;
    benchmark::RegisterBenchmark(("EncodeBase64" + label).c_str(), RunOperation, "EncodeBase64", input.plain);
    benchmark::RegisterBenchmark(("DecodeBase64" + label).c_str(), RunOperation, "DecodeBase64",
                                 Encoded("EncodeBase64", input.plain));
    benchmark::RegisterBenchmark(("EncodeQuotedPrintable" + label).c_str(), RunOperation, "EncodeQuotedPrintable",
                                 input.plain);
    benchmark::RegisterBenchmark(("DecodeQuotedPrintable" + label).c_str(), RunOperation, "DecodeQuotedPrintable",
                                 Encoded("EncodeQuotedPrintable", input.plain));
    benchmark::RegisterBenchmark(("EncodeURLComponent" + label).c_str(), RunOperation, "EncodeURLComponent",
                                 input.plain);
    benchmark::RegisterBenchmark(("DecodeURLComponent" + label).c_str(), RunOperation, "DecodeURLComponent",
                                 Encoded("EncodeURLComponent", input.plain));
  }
}

}  // namespace

// The plug-in stays loaded from before RegisterAll, which already calls its encoders, until the
// last benchmark has run.
int main(int argc, char** argv) {
  if (!testhost::LoadPlugin(TEXTCODECS_PLUGIN_PATH)) return 1;
  testhost::SetLeanMode(true);
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  testhost::UnloadPlugin();
  return 0;
}
