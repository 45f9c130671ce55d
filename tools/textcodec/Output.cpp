/*
 * Prepares the heap for a large result and writes finished bytes to a descriptor.
 * PrepareResultRoom has to run before the result is allocated, since it works by freeing a block
 * for malloc to hand out again. WriteAll stands apart from it and keeps calling writev until both
 * parts are out or an error occurs.
 */
#include "tools/textcodec/Output.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace textcodec {

void PrepareResultRoom(std::size_t bound) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  constexpr auto kMostKept = static_cast<std::size_t>(std::numeric_limits<int>::max());
  // Bounds under 16 MiB are left alone, and so are those the int threshold below could not cover.
  // The mallopt settings hold for the whole process from then on.
  if (bound < 8 * kHugePage || bound >= kMostKept) return;
  mallopt(M_MMAP_MAX, 0);  // every block from the heap, which keeps what is freed...
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());  // ...instead of giving it back
  void* room = std::malloc(bound);
  if (room == nullptr) return;
  const auto start = reinterpret_cast<std::uintptr_t>(room);
  // Rounds the start up and the end down, so that just the whole 2 MiB pages inside the block are
  // advised: a block from 3 to 19 MiB gives 4 to 18.
  const std::uintptr_t begin = (start + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t end = (start + bound) / kHugePage * kHugePage;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  std::free(room);
}

std::string WriteAll(int fd, std::span<const unsigned char> bytes, std::string_view tail) {
  iovec parts[2] = {{const_cast<unsigned char*>(bytes.data()), bytes.size()},
                    {const_cast<char*>(tail.data()), tail.size()}};
  std::size_t first = 0;
  while (first < 2) {
    // Skips finished and empty parts alike, so an empty tail costs no call.
    if (parts[first].iov_len == 0) {
      ++first;
      continue;
    }
    const ssize_t written = writev(fd, parts + first, static_cast<int>(2 - first));
    if (written < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno and is reported as EIO, which also keeps the loop from spinning.
    if (written <= 0) return std::string("write error: ") + std::strerror(written < 0 ? errno : EIO);
    // Step past what went out, across the parts it covered.
    auto left = static_cast<std::size_t>(written);
    for (std::size_t i = first; i < 2 && left > 0; ++i) {
      const std::size_t taken = std::min(left, parts[i].iov_len);
      parts[i].iov_base = static_cast<char*>(parts[i].iov_base) + taken;
      parts[i].iov_len -= taken;
      left -= taken;
    }
  }
  return {};
}

}  // namespace textcodec
