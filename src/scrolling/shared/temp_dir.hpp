#pragma once
// Private folders inside the system temporary folder (vorn::temp_dir).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/temp_dir.hpp"

namespace vorn::scrolling::shared {

// A folder of the temporary folder that is ours alone: created 0700 (missing parents with the
// default mode) and used only while it is a real directory, not a symlink, owned by this user,
// without group or other permission bits. Files go in through the open folder handle.
class PrivateDir {
 public:
  // Error texts are the bare cause; callers add their own prefix.
  static Result<PrivateDir> open(const std::string& name);
  PrivateDir(PrivateDir&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  PrivateDir& operator=(PrivateDir&&) = delete;
  PrivateDir(const PrivateDir&) = delete;
  ~PrivateDir();

  const std::string& path() const { return path_; }
  std::string file_path(std::string_view name) const { return path_ + "/" + std::string(name); }

  // New file (0600, must not exist yet, never through a symlink) holding the bytes.
  Status create_file(std::string_view name, const std::vector<uint8_t>& bytes) const;
  // Replaces a file through a fresh temporary sibling and a rename inside this folder.
  Status replace_file(std::string_view name, const std::vector<uint8_t>& bytes) const;

  enum class AppendStep { Open, Write };
  struct AppendError {
    AppendStep step;
    std::string cause;
  };
  // Appends to a regular file of ours (created 0600 when missing); on failure says which step.
  bool append_file(std::string_view name, std::string_view text, AppendError* error) const;

 private:
  PrivateDir(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace vorn::scrolling::shared
