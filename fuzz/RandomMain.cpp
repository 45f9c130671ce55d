// Runs a fuzz target's entry point on random inputs for a given time, without
// libFuzzer: for machines and emulators it does not run on (tools/fuzz-aarch64.sh runs
// the codec targets under qemu-aarch64 so NEON kernels meet the scalar code). Inputs
// are the seed files given, mutated: bytes changed, inserted, erased, runs repeated,
// seeds spliced; now and then random bytes outright. An input that breaks an
// invariant is written to ./random-crash-<pid> before the target's abort ends the run.
//
// Usage: <target> SECONDS [SEED] [DIRECTORY-OR-FILE...]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::size_t kMaxLength = 4096;

// The input being run, for the signal handler to save.
const std::vector<std::uint8_t>* gCurrent = nullptr;
char gCrashPath[64];

void SaveCurrentInput(int signal) {
  if (gCurrent != nullptr) {
    const int fd = open(gCrashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ssize_t written = write(fd, gCurrent->data(), gCurrent->size());
      (void)written;
      close(fd);
    }
    const char note[] = "\n*** input saved to ";
    ssize_t noted = write(2, note, sizeof note - 1);
    noted = write(2, gCrashPath, std::strlen(gCrashPath));
    noted = write(2, "\n", 1);
    (void)noted;
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::vector<std::vector<std::uint8_t>> ReadSeeds(int argc, char** argv, int first) {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (int i = first; i < argc; ++i) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
    } else if (std::filesystem::is_regular_file(argv[i])) {
      files.push_back(argv[i]);
    }
    for (const auto& file : files) {
      std::ifstream stream(file, std::ios::binary);
      seeds.emplace_back((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    }
  }
  if (seeds.empty()) seeds.emplace_back();
  return seeds;
}

// Bytes that mean something to one format or another.
constexpr std::uint8_t kTelling[] = {'=', '%', '\r', '\n', ' ', '\t', '.', '+', '/', '-',  '_',  '~',
                                     '0', '9', 'a',  'f',  'A', 'F',  'g', 'z', 0,   0x7F, 0x80, 0xFF};

class Mutator {
 public:
  Mutator(std::uint64_t seed, const std::vector<std::vector<std::uint8_t>>& seeds) : rng_(seed), seeds_(seeds) {}

  std::vector<std::uint8_t> Next() {
    std::vector<std::uint8_t> input;
    if (Below(8) == 0) {
      input.resize(Below(600));
      for (auto& b : input) b = static_cast<std::uint8_t>(rng_());
      return input;
    }
    input = seeds_[Below(seeds_.size())];
    const std::size_t mutations = 1 + Below(6);
    for (std::size_t m = 0; m < mutations; ++m) Mutate(input);
    if (input.size() > kMaxLength) input.resize(kMaxLength);
    return input;
  }

 private:
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  std::uint8_t AnyByte() {
    return Below(2) == 0 ? kTelling[Below(sizeof kTelling)] : static_cast<std::uint8_t>(rng_());
  }

  void Mutate(std::vector<std::uint8_t>& input) {
    const std::size_t at = Below(input.size() + 1);
    switch (Below(6)) {
      case 0:  // change a byte
        if (!input.empty()) input[Below(input.size())] = AnyByte();
        break;
      case 1:  // insert a few bytes
        for (std::size_t n = 1 + Below(4); n > 0; --n) input.insert(input.begin() + static_cast<long>(at), AnyByte());
        break;
      case 2: {  // erase a run
        const std::size_t n = std::min(input.size() - std::min(at, input.size()), 1 + Below(16));
        input.erase(input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at + n));
        break;
      }
      case 3: {  // repeat a run, so lengths cross block and line boundaries
        if (input.empty()) break;
        const std::size_t from = Below(input.size());
        const std::size_t n = 1 + Below(std::min<std::size_t>(input.size() - from, 64));
        const std::vector<std::uint8_t> run(input.begin() + static_cast<long>(from),
                                            input.begin() + static_cast<long>(from + n));
        for (std::size_t times = 1 + Below(8); times > 0; --times) input.insert(input.end(), run.begin(), run.end());
        break;
      }
      case 4: {  // splice in part of another seed
        const auto& other = seeds_[Below(seeds_.size())];
        const std::size_t from = Below(other.size() + 1);
        input.insert(input.begin() + static_cast<long>(at), other.begin() + static_cast<long>(from), other.end());
        break;
      }
      default:  // the options byte
        if (!input.empty()) input[0] = static_cast<std::uint8_t>(rng_());
        break;
    }
  }

  std::mt19937_64 rng_;
  const std::vector<std::vector<std::uint8_t>>& seeds_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SECONDS [SEED] [DIRECTORY-OR-FILE...]\n", argv[0]);
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const auto seeds = ReadSeeds(argc, argv, 3);
  std::snprintf(gCrashPath, sizeof gCrashPath, "random-crash-%d", static_cast<int>(getpid()));
  std::signal(SIGABRT, SaveCurrentInput);
  std::signal(SIGSEGV, SaveCurrentInput);
  std::signal(SIGBUS, SaveCurrentInput);

  Mutator mutator(seed, seeds);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  std::uint64_t executions = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int batch = 0; batch < 256; ++batch) {
      const std::vector<std::uint8_t> input = mutator.Next();
      gCurrent = &input;
      LLVMFuzzerTestOneInput(input.data(), input.size());
      gCurrent = nullptr;
      ++executions;
    }
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu random inputs in %.0f s (%.0f a second), seed %llu, no findings\n",
              static_cast<unsigned long long>(executions), elapsed, static_cast<double>(executions) / elapsed,
              static_cast<unsigned long long>(seed));
  return 0;
}
