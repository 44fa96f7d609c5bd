#pragma once
// Scoped file access for the page. Every path is resolved (".." and symbolic links, the existing
// part of a path that does not exist yet) before it is matched, and the operation then runs on the
// resolved path, so what was checked is what is touched.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace shell::fs {

// Absolute path → canonical absolute path. Components that do not exist are kept as written;
// a ".." after them folds lexically. follow_last=false leaves a final symbolic link unresolved.
vorn::Result<std::string> resolve_path(const std::string& path, bool follow_last = true);

// "$DOWNLOAD" … "$HOME" → folder, for the manifest's patterns.
std::map<std::string, std::string> scope_variables(const std::string& identifier);

// Allowed path patterns: "<folder>/**" (the folder and all below), "*" inside one component, or
// exact paths. Matching is per whole component.
class Scope {
 public:
  Scope() = default;
  // A pattern whose leading variable is unknown, empty or not absolute is dropped.
  Scope(const std::vector<std::string>& patterns, const std::map<std::string, std::string>& variables) {
    replace(patterns, variables);
  }
  void replace(const std::vector<std::string>& patterns, const std::map<std::string, std::string>& variables);
  // `path` must already be resolved.
  bool allows(const std::string& path) const;
  // Both resolve the path first; a directory is allowed with everything below it.
  void allow_file(const std::string& path);
  void allow_directory(const std::string& path);
  std::size_t size() const;

  struct Comp {
    enum Kind { Literal, Glob, AnyDepth } kind;
    std::string text;
  };

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<Comp>> patterns_;
};

// Replaces the file's contents atomically: a temporary sibling is written, flushed to disk and
// renamed over the target; on any failure the target is untouched and the sibling removed.
// With create_new an existing target is never replaced: the call fails with FILE_EXISTS_ERROR.
vorn::Status write_file_atomic(const std::string& path, const char* data, std::size_t size, bool create_new = false);

// The end of the error text of a create_new write whose target exists.
inline constexpr const char* FILE_EXISTS_ERROR = "File exists";

class FsService : public Service {
 public:
  std::string name() const override { return "fs"; }
  virtual Scope& scope() = 0;
};

}  // namespace shell::fs

namespace vorn {
// Scopes come from the manifest at init.
std::unique_ptr<shell::Service> make_fs_service();
}
