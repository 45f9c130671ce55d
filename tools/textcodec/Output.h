// Writes a result to standard output in place: the host's bytes, then a short tail,
// in as few system calls as the output takes.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace textcodec {

// Readies the room a result of up to `bound` bytes will take: the host builds results
// with malloc, whose fresh pages fault in 4 KiB at a time (34000 faults for 130 MiB,
// most of a large call's time). Told to keep large blocks on its heap, glibc hands the
// result the room freed here, which transparent huge pages fault in 2 MiB at a time.
// Small bounds are left alone; a malloc that ignores the hints only loses the gain.
void PrepareResultRoom(std::size_t bound);

// Empty when every byte went out, else the one-line reason.
std::string WriteAll(int fd, std::span<const unsigned char> bytes, std::string_view tail = {});
inline std::string WriteAll(int fd, std::string_view text) {
  return WriteAll(fd, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

}  // namespace textcodec
