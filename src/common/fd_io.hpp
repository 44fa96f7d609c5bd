#pragma once
// Whole-buffer reads and writes on a descriptor, retrying short transfers and interrupted calls.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace vorn {

inline bool write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Appends everything up to end of file to `out`; 0, or the errno of the failed read.
template <typename Buffer>
int read_all(int fd, Buffer& out) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.insert(out.end(), buf, buf + n);
  }
}

}  // namespace vorn
