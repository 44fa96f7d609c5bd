#pragma once
// Whole-buffer writes to a descriptor, retrying short writes and interrupted calls.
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

}  // namespace vorn
