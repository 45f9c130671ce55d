#include "tools/textcodec/Plugin.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "testhost/StandInHost.h"

namespace textcodec {
namespace {

constexpr std::string_view kEntryPoint = "ZOKAPluginMain";

#if defined(__x86_64__)
constexpr std::uint16_t kOwnMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kOwnMachine = EM_AARCH64;
#else
#error "textcodec is built for x86-64 and AArch64"
#endif

std::string MachineName(std::uint16_t machine) {
  switch (machine) {
    case EM_X86_64:
      return "x86-64";
    case EM_AARCH64:
      return "AArch64";
    case EM_386:
      return "32-bit x86";
    case EM_ARM:
      return "32-bit Arm";
    case EM_RISCV:
      return "RISC-V";
    case EM_PPC64:
      return "64-bit PowerPC";
    case EM_S390:
      return "IBM Z";
    default:
      return "machine " + std::to_string(machine);
  }
}

// How to run a plug-in built for `machine` after all.
std::string HowToRun(std::uint16_t machine) {
  if (machine == EM_AARCH64) return "run the AArch64 build's textcodec under qemu-aarch64 -L /usr/aarch64-linux-gnu";
  if (machine == EM_X86_64) return "run the x86-64 build's textcodec on an x86-64 machine";
  return "build TextCodecs for this machine";
}

// The whole file, read-only, for reading its headers with every offset checked.
class MappedFile {
 public:
  // The size must not be zero, as mmap refuses that; a failed mapping leaves bytes_ null, which
  // callers test with Mapped() before reading.
  explicit MappedFile(int fd, std::size_t size) : size_(size) {
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) bytes_ = static_cast<const unsigned char*>(mapped);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (bytes_ != nullptr) munmap(const_cast<unsigned char*>(bytes_), size_);
  }
  bool Mapped() const { return bytes_ != nullptr; }
  // Written as a subtraction because offset + length could wrap around for values taken from a
  // damaged file. With a size of 100, offset 96 and length 8 fail, since 8 is more than the 4
  // bytes left.
  bool Holds(std::uint64_t offset, std::uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
  // Reads a T at `offset`, which the caller has checked with Holds.
  template <typename T>
  T At(std::uint64_t offset) const {
    T value;
    // Copied rather than read through a cast pointer, because an offset from the file need not be
    // aligned for T.
    std::memcpy(&value, bytes_ + offset, sizeof value);
    return value;
  }
  // Stops at `end` when no terminator comes before it. The caller must have checked that the range
  // up to `end` lies in the file and that `offset` is not past it.
  std::string_view StringAt(std::uint64_t offset, std::uint64_t end) const {
    const auto* begin = reinterpret_cast<const char*>(bytes_ + offset);
    return {begin, strnlen(begin, end - offset)};
  }

 private:
  const unsigned char* bytes_ = nullptr;
  std::size_t size_;
};

// Whether the dynamic symbol table defines the entry point. No section headers: the
// loader will tell.
bool DefinesEntryPoint(const MappedFile& file, const Elf64_Ehdr& header) {
  if (header.e_shnum == 0) return true;
  // Once the whole section table is known to lie in the file, section() may read any index below
  // e_shnum. The count is a 16-bit field, so the product cannot overflow.
  if (header.e_shentsize != sizeof(Elf64_Shdr) || !file.Holds(header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr))) {
    return false;
  }
  const auto section = [&](std::uint64_t index) {
    return file.At<Elf64_Shdr>(header.e_shoff + index * sizeof(Elf64_Shdr));
  };
  for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    // For a dynamic symbol table, sh_link is the index of the section holding its names, so it is
    // checked before it is used as one.
    if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= header.e_shnum) continue;
    const Elf64_Shdr names = section(symbols.sh_link);
    if (!file.Holds(symbols.sh_offset, symbols.sh_size) || !file.Holds(names.sh_offset, names.sh_size)) return false;
    // The condition leaves out a partial entry at the end of the table.
    for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
      const auto symbol = file.At<Elf64_Sym>(symbols.sh_offset + at);
      // An undefined symbol is one the file imports, so merely referring to the entry point does
      // not count as having it.
      if (symbol.st_name >= names.sh_size || symbol.st_shndx == SHN_UNDEF) continue;
      if (file.StringAt(names.sh_offset + symbol.st_name, names.sh_offset + names.sh_size) == kEntryPoint) return true;
    }
  }
  return false;
}

// Returns an empty string for a file worth loading, else the reason. Each test relies on those
// before it: the size test makes reading the header valid, and the ELF magic gives the later
// fields their meaning.
std::string CheckPluginFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "plug-in " + path + ": " + std::strerror(errno);
  struct stat status {};
  const bool statted = fstat(fd, &status) == 0;
  if (!statted || !S_ISREG(status.st_mode)) {
    close(fd);
    return "plug-in " + path + ": " + (statted ? "not a regular file" : std::strerror(errno));
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  const std::string notPlugin = path + " is not a plug-in: ";
  if (size < sizeof(Elf64_Ehdr)) {
    close(fd);
    return notPlugin + "not an ELF file";
  }
  const MappedFile file(fd, size);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (!file.Mapped()) return "plug-in " + path + ": cannot be read";
  const auto header = file.At<Elf64_Ehdr>(0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return notPlugin + "not an ELF file";
  // Both machines are little-endian; a big-endian file's machine is read its own way.
  std::uint16_t machine = header.e_machine;
  // For example, IBM Z is machine 22: its bytes 00 16 read here as 0x1600, and the swap gives
  // 0x0016 again.
  if (header.e_ident[EI_DATA] == ELFDATA2MSB) machine = static_cast<std::uint16_t>((machine >> 8) | (machine << 8));
  // Tested before the class, so that a 32-bit x86 file is named as such instead of being called a
  // 32-bit ELF file.
  if (machine != kOwnMachine) {
    const std::string name = MachineName(machine);
    // Goes by the name's first character: AArch64, IBM Z and x86-64 take "an", the other names
    // "a".
    const char* article = std::string_view("AIx").find(name.front()) != std::string_view::npos ? "an " : "a ";
    return path + " is " + article + name + " plug-in; this textcodec is for " + MachineName(kOwnMachine) + ": " +
           HowToRun(machine);
  }
  if (header.e_ident[EI_CLASS] != ELFCLASS64) return notPlugin + "a 32-bit ELF file";
  if (header.e_type != ET_DYN) return notPlugin + "not a shared object";
  if (!DefinesEntryPoint(file, header)) return notPlugin + "it has no entry point " + std::string(kEntryPoint);
  return {};
}

// Runs the host's load with its standard error caught, so its reason ends up in our one line.
std::string LoadCatchingMessages(const std::string& path) {
  const int saved = dup(STDERR_FILENO);
  // A file in memory, unlike a pipe, cannot fill up and block the load while nobody is reading.
  const int caught = memfd_create("textcodec-load", MFD_CLOEXEC);
  // If either descriptor could not be had, the load still runs and its messages go to the real
  // standard error.
  if (saved >= 0 && caught >= 0) dup2(caught, STDERR_FILENO);
  const bool loaded = testhost::LoadPlugin(path);
  std::string message;
  if (saved >= 0 && caught >= 0) {
    // Standard error is put back before anything else, so later messages reach the user.
    dup2(saved, STDERR_FILENO);
    char text[512] = {};
    // Reads from offset 0 explicitly, because the descriptors share one file position and the
    // writes have moved it to the end.
    const ssize_t got = pread(caught, text, sizeof text - 1, 0);
    message.assign(text, got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  if (saved >= 0) close(saved);
  if (caught >= 0) close(caught);
  if (loaded) return {};
  message = message.substr(0, message.find('\n'));
  // Keeps what follows the last ": " of the first line, so "a: b: c" gives "c". A line without one
  // gives the fixed text instead.
  const std::size_t reason = message.rfind(": ");
  return "cannot load plug-in " + path + ": " +
         (reason != std::string::npos ? message.substr(reason + 2) : "its entry point was not found");
}

}  // namespace

// The option wins over TEXTCODECS_PLUGIN, and that over the places beside the tool. A path named
// in either of the first two ways is returned as it stands, so a missing file shows up in
// CheckPluginFile. A variable set to nothing counts as unset.
Located LocatePlugin(const std::string* named) {
  if (named != nullptr) return {*named, {}};
  const char* fromEnvironment = std::getenv("TEXTCODECS_PLUGIN");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return {fromEnvironment, {}};
  std::error_code error;
  // The link leads to the running executable itself, so the search does not depend on the working
  // directory or on how the tool was called.
  const std::filesystem::path tool = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {{}, "cannot tell where this textcodec is; name the plug-in with --plugin PATH"};
  const std::filesystem::path here = tool.parent_path();
  const std::filesystem::path candidates[] = {
      (here / TEXTCODECS_PLUGIN_FROM_BIN / "TextCodecs.so").lexically_normal(),
      (here / ".." / "TextCodecs.so").lexically_normal(),
  };
  for (const std::filesystem::path& candidate : candidates) {
    // Tests for existence alone: the first candidate present is taken, and if it proves unfit the
    // second is not tried.
    if (access(candidate.c_str(), F_OK) == 0) return {candidate.string(), {}};
  }
  return {{},
          "no plug-in beside " + tool.string() + " (looked for " + candidates[0].string() + " and " +
              candidates[1].string() + "); name one with --plugin PATH or TEXTCODECS_PLUGIN"};
}

std::string LoadPluginFile(const std::string& path) {
  std::string error = CheckPluginFile(path);
  return error.empty() ? LoadCatchingMessages(path) : error;
}

}  // namespace textcodec
