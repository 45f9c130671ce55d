/*
 * Brings the input into memory, by mapping a regular file or by reading a stream into an anonymous
 * mapping. Open must come first: it sets the descriptor and decides, through knownLength_, which
 * way Load goes. Either way the memory is recorded in mapping_ and mappingSize_, which the
 * destructor unmaps, so Bytes() is valid no longer than the Input itself.
 */
#include "tools/textcodec/Input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace textcodec {
namespace {

constexpr std::size_t kFirstCapacity = std::size_t{1} << 20;
// Big enough that a pipe's bytes cost few system calls, small enough to stop soon after `enough`.
constexpr std::size_t kLargestRead = std::size_t{16} << 20;

std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

// Standard input is left open, as ownsFd_ is set just for a file that Open opened.
Input::~Input() {
  if (mapping_ != nullptr) munmap(mapping_, mappingSize_);
  if (ownsFd_) close(fd_);
}

std::string Input::Failure(const char* what, int error) const {
  return name_ + ": " + what + (error != 0 ? std::string(": ") + std::strerror(error) : std::string());
}

std::string Input::Open(const std::string& path) {
  if (path == "-") {
    name_ = "standard input";
    fd_ = STDIN_FILENO;
  } else {
    name_ = path;
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return path + ": " + std::strerror(errno);
    ownsFd_ = true;
  }
  struct stat status {};
  if (fstat(fd_, &status) != 0) return Failure("cannot be read", errno);
  // Opening a directory for reading succeeds, so it has to be caught here.
  if (S_ISDIR(status.st_mode)) return name_ + ": is a directory, not a readable file";
  // Files that report no length (those under /proc) are read as streams are.
  if (S_ISREG(status.st_mode) && status.st_size > 0) {
    // A failed lseek gives -1, which counts as offset 0; an offset past the end gives length 0 on
    // the next line.
    offset_ = std::max<off_t>(lseek(fd_, 0, SEEK_CUR), 0);
    knownLength_ = static_cast<std::size_t>(std::max<off_t>(status.st_size - offset_, 0));
  }
  return {};
}

std::string Input::Load(std::size_t enough) { return knownLength_ ? MapFile() : ReadStream(enough); }

std::string Input::MapFile() {
  length_ = *knownLength_;
  // mmap refuses a length of zero, so bytes_ stays on kNoBytes.
  if (length_ == 0) return {};
  // A file read from a shell's redirection may start past its beginning.
  const auto lead = static_cast<std::size_t>(offset_) % PageSize();
  // mmap wants an offset that is a multiple of the page size. With 4096-byte pages and offset
  // 5000, lead is 904: the mapping starts at 4096 and bytes_ points 904 bytes into it.
  mappingSize_ = lead + length_;
  mapping_ =
      mmap(nullptr, mappingSize_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, offset_ - static_cast<off_t>(lead));
  if (mapping_ == MAP_FAILED) {
    mapping_ = nullptr;
    return Failure("cannot be mapped", errno);
  }
  madvise(mapping_, mappingSize_, MADV_SEQUENTIAL);
  bytes_ = static_cast<const unsigned char*>(mapping_) + lead;
  return {};
}

std::string Input::ReadStream(std::size_t enough) {
  auto* buffer = static_cast<unsigned char*>(MAP_FAILED);
  std::size_t capacity = 0;
  while (length_ <= enough) {
    if (length_ == capacity) {
      const std::size_t grown = capacity == 0 ? kFirstCapacity : capacity * 2;
      void* moved = capacity == 0 ? mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                  : mremap(buffer, capacity, grown, MREMAP_MAYMOVE);
      // When mremap fails the old block stays mapped, and mapping_ still names it for the
      // destructor.
      if (moved == MAP_FAILED) return Failure("does not fit in memory", errno);
      buffer = static_cast<unsigned char*>(moved);
      capacity = grown;
      mapping_ = buffer;
      mappingSize_ = capacity;
    }
    // The buffer has room here, so the request is not for zero bytes and a result of 0 means the
    // end of the stream.
    const ssize_t got = read(fd_, buffer + length_, std::min(capacity - length_, kLargestRead));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return Failure("read error", errno);
    }
    length_ += static_cast<std::size_t>(got);
  }
  if (buffer != MAP_FAILED) bytes_ = buffer;
  return {};
}

}  // namespace textcodec
