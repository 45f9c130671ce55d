// Writable memory that ends right before a page that cannot be read or written, for
// the in-process codec tests and fuzzers: an input or output placed at its tail faults
// on the first byte too far, in every build.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

#include "codecs/Spans.h"

namespace codectest {

using codecs::OutputSpan;

// Writable memory that ends where an inaccessible page begins; reused by every call,
// so that checking costs no system call.
class GuardedRegion {
 public:
  explicit GuardedRegion(std::size_t capacity) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    capacity_ = (capacity + page - 1) / page * page;
    void* base = mmap(nullptr, capacity_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED || mprotect(static_cast<unsigned char*>(base) + capacity_, page, PROT_NONE) != 0) {
      std::abort();
    }
    base_ = static_cast<unsigned char*>(base);
  }
  GuardedRegion(const GuardedRegion&) = delete;
  GuardedRegion& operator=(const GuardedRegion&) = delete;

  std::size_t Capacity() const { return capacity_; }
  // The last `n` bytes before the inaccessible page.
  OutputSpan Tail(std::size_t n) { return {base_ + capacity_ - n, n}; }

 private:
  unsigned char* base_ = nullptr;
  std::size_t capacity_ = 0;
};

// The regions every check places its inputs and outputs in.
inline GuardedRegion& GuardedInputs() {
  static GuardedRegion region(std::size_t{4} << 20);
  return region;
}
inline GuardedRegion& GuardedOutputs() {
  static GuardedRegion region(std::size_t{16} << 20);
  return region;
}

}  // namespace codectest
