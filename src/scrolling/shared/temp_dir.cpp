/*
 * Keeps files in a directory that belongs to the current user alone. Opening creates or reuses the
 * directory, checks it through its descriptor and hands that descriptor to the object, which
 * closes it at the end. The file methods work relative to the descriptor, so they stay in the
 * checked directory even if its path is later renamed or replaced.
 */
#include "scrolling/shared/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace vorn::scrolling::shared {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// A single write may take fewer bytes than asked or be interrupted by a signal, so it loops until
// all are written.
Status write_all(int fd, const uint8_t* data, std::size_t size) {
  std::size_t off = 0;
  while (off < size) {
    ssize_t n = ::write(fd, data + off, size - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
}

// A slash or a dot name could lead out of the directory, so a single plain component is required.
bool valid_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

Result<PrivateDir> PrivateDir::open(const std::string& name) {
  const std::string parent = vorn::temp_dir();
  const std::string path = parent + "/" + name;
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return err(ec.message());
  // An existing entry is accepted for now; the checks below decide whether it can be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return err(errno_text(errno));
  // O_NOFOLLOW refuses a symbolic link as the last component of the path.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return err(path + " is not a directory");
    return err(errno_text(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return err(errno_text(e));
  }
  // The mask 077 covers the group and other permissions: 0700 passes, while 0750 leaves 050 and is
  // refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    return err(path + " is not a private directory of the current user");
  }
  return PrivateDir(fd, path);
}

PrivateDir::~PrivateDir() {
  if (fd_ >= 0) ::close(fd_);
}

Status PrivateDir::create_file(std::string_view name, const std::vector<uint8_t>& bytes) const {
  if (!valid_name(name)) return err("invalid file name");
  const std::string n(name);
  // O_EXCL makes an existing file an error, so nothing is overwritten.
  int fd = ::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(errno_text(errno));
  Status st = write_all(fd, bytes.data(), bytes.size());
  // A write error takes precedence over one from close.
  if (::close(fd) != 0 && st.ok()) return err(errno_text(errno));
  return st;
}

Status PrivateDir::replace_file(std::string_view name, const std::vector<uint8_t>& bytes) const {
  if (!valid_name(name)) return err("invalid file name");
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp-%08x%08x", rd(), rd());
    // The temporary file lies in the same directory, so the rename below swaps it in as one step
    // and readers see either the old or the new file.
    tmp = "." + std::string(name) + suffix;
    fd = ::openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name already in use is worth another random suffix; other errors end the attempt.
    if (fd < 0 && errno != EEXIST) return err(errno_text(errno));
  }
  if (fd < 0) return err(errno_text(EEXIST));
  Status st = write_all(fd, bytes.data(), bytes.size());
  if (::close(fd) != 0 && st.ok()) st = err(errno_text(errno));
  const std::string n(name);
  if (st.ok() && ::renameat(fd_, tmp.c_str(), fd_, n.c_str()) != 0) st = err(errno_text(errno));
  // On failure the temporary file is removed, and a file already under the target name is left as
  // it was.
  if (!st.ok()) ::unlinkat(fd_, tmp.c_str(), 0);
  return st;
}

bool PrivateDir::append_file(std::string_view name, std::string_view text, AppendError* error) const {
  const std::string n(name);
  // O_APPEND moves each write to the current end of the file, so several processes can add to one
  // log without overwriting each other.
  int fd = ::openat(fd_, n.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = {AppendStep::Open, errno_text(errno)};
    return false;
  }
  struct stat st {};
  // The file may have existed already, so its type and owner are checked before writing; a refusal
  // is reported as a failure of the Open step.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    *error = {AppendStep::Open, "not a regular file of the current user"};
    return false;
  }
  Status w = write_all(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ::close(fd);
  if (!w.ok()) {
    *error = {AppendStep::Write, w.error()};
    return false;
  }
  return true;
}

}  // namespace vorn::scrolling::shared
