// Writes a result to standard output in place: the host's bytes, then a short tail,
// in as few system calls as the output takes.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace textcodec {

// Empty when every byte went out, else the one-line reason.
std::string WriteAll(int fd, std::span<const unsigned char> bytes, std::string_view tail = {});
inline std::string WriteAll(int fd, std::string_view text) {
  return WriteAll(fd, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

}  // namespace textcodec
