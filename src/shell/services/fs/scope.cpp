/*
 * Decides which paths the page may touch, and writes files so that readers see either the old or
 * the new contents. resolve_path turns a path into one free of links and dots; Scope keeps its
 * patterns as lists of components and compares them with such a path piece by piece. Manifest
 * patterns and the user's picks end up in the same list, guarded by one mutex. A caller must
 * resolve first, then ask allows, and then act on the resolved path.
 */
#include <fcntl.h>
#include <fnmatch.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

#include "shell/services/fs/fs.hpp"

namespace shell::fs {

namespace {

// Empty components vanish, so "/a//b/" and "/a/b" both give a and b.
std::vector<std::string> split(const std::string& p) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    if (j > i) out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Joins the first n parts; none at all gives the root "/".
std::string join_parts(const std::vector<std::string>& parts, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "/" + parts[i];
  return out.empty() ? "/" : out;
}

bool match_from(const std::vector<Scope::Comp>& pat, std::size_t pi, const std::vector<std::string>& path,
                std::size_t si) {
  if (pi == pat.size()) return si == path.size();
  const auto& c = pat[pi];
  if (c.kind == Scope::Comp::AnyDepth) {
    for (std::size_t k = si; k <= path.size(); ++k)
      if (match_from(pat, pi + 1, path, k)) return true;
    return false;
  }
  if (si == path.size()) return false;
  // Each glob sees a single component, so "*" cannot cross a slash. With no flags set it also
  // matches names that start with a dot.
  bool ok = c.kind == Scope::Comp::Literal ? c.text == path[si] : fnmatch(c.text.c_str(), path[si].c_str(), 0) == 0;
  return ok && match_from(pat, pi + 1, path, si + 1);
}

// Literal parts are compared as plain text, so a picked file named "a[1].txt" grants that name
// only and is not read as a glob.
std::vector<Scope::Comp> literal_comps(const std::string& resolved) {
  std::vector<Scope::Comp> out;
  for (auto& part : split(resolved)) out.push_back({Scope::Comp::Literal, part});
  return out;
}

}  // namespace

vorn::Result<std::string> resolve_path(const std::string& path, bool follow_last) {
  if (path.empty() || path[0] != '/') return vorn::err("path must be absolute: " + path);
  // The system would act on the part before the NUL, not on what is matched here.
  if (path.find('\0') != std::string::npos) return vorn::err("invalid path: it holds a NUL byte");
  std::deque<std::string> todo;
  for (auto& c : split(path)) todo.push_back(c);
  std::vector<std::string> done;
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      // At the root there is nothing to remove, so ".." stays there.
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(c);
    if (todo.empty() && !follow_last) break;
    std::string here = join_parts(done, done.size());
    struct stat st;
    // A failed lstat counts as an ordinary component, which lets a path resolve when its end does
    // not exist yet.
    if (lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    // Counts links over the whole walk, so links that point at each other end in an error and not
    // in an endless loop.
    if (++links > 40) return vorn::err("too many levels of symbolic links: " + path);
    // Some links, such as those under /proc, report size 0; they get room for 4096 bytes.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = readlink(here.c_str(), target.data(), target.size());
    if (n < 0) return vorn::err("cannot read link " + here + ": " + std::strerror(errno));
    target.resize(static_cast<std::size_t>(n));
    done.pop_back();
    // An absolute target starts again at the root. A relative one continues from the link's
    // folder, which is what done holds once the link's own name is removed.
    if (!target.empty() && target[0] == '/') done.clear();
    auto parts = split(target);
    // The target's parts go in front of the remaining ones, so links inside the target are
    // resolved as well.
    todo.insert(todo.begin(), parts.begin(), parts.end());
  }
  return join_parts(done, done.size());
}

// The keys carry no "$", because Scope::replace strips it before the lookup.
std::map<std::string, std::string> scope_variables(const std::string& identifier) {
  return {{"DOWNLOAD", download_dir()}, {"PICTURE", picture_dir()},   {"DESKTOP", desktop_dir()},
          {"TEMP", temp_dir()},         {"HOME", home_dir()},         {"APPLOCALDATA", app_local_data_dir(identifier)}};
}

// The new list is built without the lock and swapped in at the end, so allows sees the old or the
// new set, never a mixture. The swap also discards what allow_file and allow_directory had added.
void Scope::replace(const std::vector<std::string>& patterns, const std::map<std::string, std::string>& variables) {
  std::vector<std::vector<Comp>> compiled;
  for (const auto& raw : patterns) {
    // The variable's own folder is literal even if its name holds glob characters.
    std::vector<std::string> lit_parts, rest;
    if (!raw.empty() && raw[0] == '$') {
      std::size_t end = raw.find('/');
      std::string var = raw.substr(1, end == std::string::npos ? std::string::npos : end - 1);
      auto it = variables.find(var);
      // Substituting an empty folder would turn "$X/**" into "/**": the whole file system.
      if (it == variables.end() || it->second.empty() || it->second[0] != '/') continue;
      lit_parts = split(it->second);
      if (end != std::string::npos) rest = split(raw.substr(end));
    } else if (!raw.empty() && raw[0] == '/') {
      rest = split(raw);
    } else {
      continue;
    }
    // The leading components without wildcards are resolved through links, since allows compares
    // with resolved paths; a pattern naming a link would otherwise never match.
    std::vector<std::string> prefix = lit_parts;
    std::size_t k = 0;
    for (; k < rest.size(); ++k) {
      if (rest[k].find_first_of("*?[") != std::string::npos || rest[k] == "." || rest[k] == "..") break;
      prefix.push_back(rest[k]);
    }
    auto resolved = resolve_path(join_parts(prefix, prefix.size()));
    if (!resolved) continue;
    std::vector<Comp> comps = literal_comps(*resolved);
    // A root at HOME or above it would grant the user's keys and start-up files with the folder.
    bool bad = k < rest.size() && covers_home(*resolved);
    for (; k < rest.size(); ++k) {
      // A dot component after the literal part cannot be resolved, so the whole pattern is
      // dropped.
      if (rest[k] == "." || rest[k] == "..") {
        bad = true;
        break;
      }
      if (rest[k] == "**") comps.push_back({Comp::AnyDepth, ""});
      else if (rest[k].find_first_of("*?[") != std::string::npos) comps.push_back({Comp::Glob, rest[k]});
      else comps.push_back({Comp::Literal, rest[k]});
    }
    if (!bad) compiled.push_back(std::move(comps));
  }
  std::lock_guard lock(mutex_);
  patterns_ = std::move(compiled);
}

bool Scope::allows(const std::string& path) const {
  // Relative paths, NUL bytes and dot components are refused outright: they show that the path was
  // not resolved, and matching it would prove nothing.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
  auto parts = split(path);
  for (auto& c : parts)
    if (c == "." || c == "..") return false;
  std::lock_guard lock(mutex_);
  for (auto& p : patterns_)
    if (match_from(p, 0, parts, 0)) return true;
  return false;
}

void Scope::allow_file(const std::string& path) {
  // Resolved before the lock is taken, so slow disk access does not hold up allows. A path that
  // cannot be resolved grants nothing and reports nothing.
  auto r = resolve_path(path);
  if (!r) return;
  std::lock_guard lock(mutex_);
  patterns_.push_back(literal_comps(*r));
}

void Scope::allow_directory(const std::string& path) {
  auto r = resolve_path(path);
  if (!r) return;
  auto comps = literal_comps(*r);
  comps.push_back({Comp::AnyDepth, ""});
  std::lock_guard lock(mutex_);
  patterns_.push_back(std::move(comps));
}

std::size_t Scope::size() const {
  std::lock_guard lock(mutex_);
  return patterns_.size();
}

vorn::Status write_file_atomic(const std::string& path, const char* data, std::size_t size, bool create_new) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return vorn::err("path must be absolute: " + path);
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  std::string name = path.substr(slash + 1);
  if (name.empty()) return vorn::err("no file name in " + path);

  struct stat old;
  bool existed = stat(path.c_str(), &old) == 0;
  if (existed && S_ISDIR(old.st_mode)) return vorn::err("Failed to write file " + path + ": Is a directory");
  if (existed && create_new) return vorn::err("Failed to write file " + path + ": " + FILE_EXISTS_ERROR);

  std::string tmp;
  int fd = -1;
  // Only a name already in use leads to another try, at most 16 in all; any other error ends the
  // loop at once. The temporary file sits beside the target because rename cannot cross file
  // systems.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[24];
    g_snprintf(suffix, sizeof suffix, "%08x", g_random_int());
    tmp = dir + (dir == "/" ? "" : "/") + "." + name + ".tmp-" + suffix;
    // 0666 less the umask, like a plain create.
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return vorn::err("Failed to write file " + path + ": " + std::strerror(errno));
  auto fail = [&](const char* what) -> vorn::Status {
    // errno is saved first, since close and unlink may overwrite it.
    int e = errno;
    close(fd);
    unlink(tmp.c_str());
    return vorn::err(std::string("Failed to write file ") + path + ": " + what + ": " + std::strerror(e));
  };
  // Replacing a file must not change its permissions. The mask removes the file type bits: 0100644
  // becomes 0644.
  if (existed && fchmod(fd, old.st_mode & 07777) != 0) return fail("chmod");
  std::size_t off = 0;
  while (off < size) {
    // write may take only part of the data, so off moves on by what was accepted.
    ssize_t n = write(fd, data + off, size - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    off += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // an empty or partial file.
  if (fsync(fd) != 0) return fail("fsync");
  if (close(fd) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    return vorn::err("Failed to write file " + path + ": close: " + std::strerror(e));
  }
  if (create_new) {
    // The kernel refuses the move when the name was taken meanwhile; a file system without that
    // option still refuses a hard link onto an existing name.
    int rc = renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    // EINVAL means the file system lacks the option, ENOSYS that the kernel lacks the call.
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // The link gives the finished file its real name, or fails if that name exists. The
      // temporary name goes either way, with errno kept for the check below.
      rc = link(tmp.c_str(), path.c_str());
      int e = errno;
      unlink(tmp.c_str());
      errno = e;
    }
    if (rc != 0) {
      int e = errno;
      unlink(tmp.c_str());
      // The target can appear after the first check, so this late case reports the same text as
      // the early one.
      if (e == EEXIST) return vorn::err("Failed to write file " + path + ": " + FILE_EXISTS_ERROR);
      return vorn::err("Failed to write file " + path + ": rename: " + std::strerror(e));
    }
  } else if (rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    return vorn::err("Failed to write file " + path + ": rename: " + std::strerror(e));
  }
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    // Flushing the folder makes the rename itself survive a crash. Its result is ignored, because
    // the target has already been replaced.
    fsync(dfd);
    close(dfd);
  }
  return {};
}

}  // namespace shell::fs
