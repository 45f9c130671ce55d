// Pages for strings: bytes that end exactly where an inaccessible page begins, and one
// pattern mapped over and over for inputs of gigabytes. Internal to testhost/.
#pragma once

#include <cstddef>
#include <string_view>

namespace testhost::internal {

struct Pages {
  void* base = nullptr;
  std::size_t size = 0;  // the guard page included
};

std::size_t PageSize();
// Writable pages for `length` bytes, which end where the guard page begins.
unsigned char* MapGuarded(std::size_t length, Pages& pages);
// `length` bytes repeating `pattern` from the first on, read-only, ending at the guard.
unsigned char* MapRepeated(std::string_view pattern, std::size_t length, Pages& pages);
// Every page but the guard.
void MakeReadOnly(const Pages& pages);
void MakeWritable(const Pages& pages);
void Unmap(const Pages& pages);

}  // namespace testhost::internal
