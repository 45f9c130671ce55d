#include "tools/textcodec/Output.h"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace textcodec {

std::string WriteAll(int fd, std::span<const unsigned char> bytes, std::string_view tail) {
  iovec parts[2] = {{const_cast<unsigned char*>(bytes.data()), bytes.size()},
                    {const_cast<char*>(tail.data()), tail.size()}};
  std::size_t first = 0;
  while (first < 2) {
    if (parts[first].iov_len == 0) {
      ++first;
      continue;
    }
    const ssize_t written = writev(fd, parts + first, static_cast<int>(2 - first));
    if (written < 0 && errno == EINTR) continue;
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
