#include "testhost/GuardedMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace testhost::internal {
namespace {

std::size_t DataPages(std::size_t length) { return (length + PageSize() - 1) / PageSize(); }

// Every page but the guard; an empty string has none (qemu-user turns down a length of 0).
void Protect(const Pages& pages, int protection) {
  const std::size_t dataSize = pages.size - PageSize();
  if (dataSize != 0 && mprotect(pages.base, dataSize, protection) != 0) std::abort();
}

}  // namespace

std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

unsigned char* MapGuarded(std::size_t length, Pages& pages) {
  const std::size_t page = PageSize();
  const std::size_t dataPages = DataPages(length);
  pages.size = (dataPages + 1) * page;
  pages.base = mmap(nullptr, pages.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (pages.base == MAP_FAILED) std::abort();
  auto* guard = static_cast<unsigned char*>(pages.base) + dataPages * page;
  if (mprotect(guard, page, PROT_NONE) != 0) std::abort();
  return guard - length;
}

unsigned char* MapRepeated(std::string_view pattern, std::size_t length, Pages& pages) {
  if (pattern.empty()) std::abort();
  const std::size_t page = PageSize();
  const std::size_t dataSize = DataPages(length) * page;
  // The string starts `lead` bytes into its first page, so that it ends at the guard.
  const std::size_t lead = dataSize - length;
  // One tile of whole pages holding whole patterns, at least 1 MiB so that a few
  // thousand mappings cover gigabytes.
  std::size_t tile = std::lcm(pattern.size(), page);
  tile *= ((std::size_t{1} << 20) + tile - 1) / tile;
  const int fd = memfd_create("textcodecs-repeated", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(tile)) != 0) std::abort();
  void* tileBytes = mmap(nullptr, tile, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (tileBytes == MAP_FAILED) std::abort();
  // Every tile starts at the same place in the pattern, since a tile holds whole patterns.
  const std::size_t phase = pattern.size() - lead % pattern.size();
  for (std::size_t i = 0; i < tile; ++i) static_cast<char*>(tileBytes)[i] = pattern[(phase + i) % pattern.size()];
  munmap(tileBytes, tile);

  pages.size = dataSize + page;
  pages.base = mmap(nullptr, pages.size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (pages.base == MAP_FAILED) std::abort();
  for (std::size_t offset = 0; offset < dataSize; offset += tile) {
    void* at = static_cast<unsigned char*>(pages.base) + offset;
    if (mmap(at, std::min(tile, dataSize - offset), PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED)
      std::abort();
  }
  close(fd);
  return static_cast<unsigned char*>(pages.base) + lead;
}

void MakeReadOnly(const Pages& pages) { Protect(pages, PROT_READ); }
void MakeWritable(const Pages& pages) { Protect(pages, PROT_READ | PROT_WRITE); }
void Unmap(const Pages& pages) { munmap(pages.base, pages.size); }

}  // namespace testhost::internal
