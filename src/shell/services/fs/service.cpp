#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "shell/args.hpp"
#include "shell/services/fs/fs.hpp"
#include "shell/services/path/path.hpp"
#include "shell/services/resources/resources.hpp"

namespace shell::fs {

namespace {

struct OpError {
  int status;  // for the scheme: 400 bad request, 403 refused, 404 missing, 500 other
  std::string message;
};
template <typename T>
struct Outcome {
  std::optional<T> value;
  OpError error{0, {}};
  Outcome(T v) : value(std::move(v)) {}
  Outcome(OpError e) : error(std::move(e)) {}
  explicit operator bool() const { return value.has_value(); }
};

OpError os_error(const std::string& what, const std::string& path, int e) {
  return {e == ENOENT ? 404 : 500, what + " " + path + ": " + std::strerror(e)};
}

int64_t millis(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

// As a JSON list of numbers a byte costs about four in the answer and far more in the page.
constexpr std::size_t kMaxListedReadBytes = std::size_t(16) << 20;
// Even a raw answer reaches the page through the web view's own channel, which carries nothing
// else until it is through (about 25 s for 512 MiB on a busy machine); no capture is this large.
constexpr std::size_t kMaxReadBytes = std::size_t(256) << 20;

std::string size_text(std::size_t bytes) {
  return bytes >= (std::size_t(1) << 20) && bytes % (std::size_t(1) << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                                                                   : std::to_string(bytes) + " bytes";
}

// Regular files only: a FIFO would hold the reader until someone writes to it, and a device
// such as /dev/zero never ends. The open does not wait for a FIFO's writer.
Outcome<std::string> read_all(const std::string& path, std::size_t limit, const char* route_hint = "") {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return os_error("Failed to read file", path, errno);
  struct stat st;
  std::string out;
  auto too_large = [&]() -> Outcome<std::string> {
    close(fd);
    return OpError{413, "Failed to read file " + path + ": larger than " + size_text(limit) + route_hint};
  };
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return OpError{400, "Failed to read file " + path + ": not a regular file"};
  }
  if (static_cast<uint64_t>(st.st_size) > limit) return too_large();
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      return os_error("Failed to read file", path, e);
    }
    if (out.size() + static_cast<std::size_t>(n) > limit) return too_large();
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

int remove_entry(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p) == 0 ? 0 : -1; }

vorn::Status make_dirs(const std::string& path) {
  std::string cur;
  std::size_t i = 1;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    i = j + 1;
    if (cur.empty() || cur == "/") continue;
    if (mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST)
      return vorn::err("Failed to create directory " + cur + ": " + std::strerror(errno));
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return vorn::err("Failed to create directory " + path + ": Not a directory");
  return {};
}

// An open file of the page, closed when its handle is released.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
};

bool flag(const json& o, const char* key) { return o.contains(key) && o[key].is_boolean() && o[key].get<bool>(); }

class FsServiceImpl final : public FsService {
 public:
  Scope& scope() override { return scope_; }

  vorn::Status init(App& app) override {
    identifier_ = app.manifest().identifier;
    scope_.replace(app.manifest().fs_scope, scope_variables(identifier_));
    return {};
  }

  // Joins the optional base folder, resolves, and checks the scope.
  Outcome<std::string> target(const std::string& key, const std::string& path, const std::string& base_dir,
                              bool follow_last) {
    if (path.empty()) return OpError{400, "missing path"};
    // The scheme's query reaches here without the channel's check.
    if (gate::has_nul(path) || gate::has_nul(base_dir)) return OpError{400, "invalid path: a NUL byte in " + key};
    std::string full = path;
    if (!base_dir.empty()) {
      auto base = path::base_directory(base_dir, identifier_);
      if (!base) return OpError{400, "Failed to resolve directory: " + base_dir};
      full = path::join({*base, path});
    }
    if (full[0] != '/') return OpError{400, "path must be absolute: " + path};
    auto resolved = resolve_path(full, follow_last);
    if (!resolved) return OpError{400, resolved.error()};
    if (!scope_.allows(*resolved)) return OpError{403, not_allowed_error(key) + ": forbidden path: " + full};
    // The library keeps its files in its own folders: a link there (a folder made a link into
    // the user's pictures) would let the page list, adopt and delete the user's files as its own.
    if (base_dir == "AppLocalData" && !own_path(full, *resolved))
      return OpError{403, not_allowed_error(key) + ": " + path + " leads through a symbolic link in the application's data folder"};
    if (auto dl = download_dir(); !dl.empty() && resolved->starts_with(dl + "/")) ensure_download_dir();
    return *resolved;
  }

  // Whether `full` reaches `resolved` without a link below the application's data folder (the
  // folder itself may be a link: a data folder moved to another disk is the user's choice). Where
  // the operation does not follow a final link (remove), that link is the object itself.
  bool own_path(const std::string& full, const std::string& resolved) {
    auto base = path::base_directory("AppLocalData", identifier_);
    if (!base) return false;
    auto real_base = resolve_path(*base);
    if (!real_base) return false;
    std::string root = path::normalize(*base);
    std::string lexical = full;
    if (full == root) lexical = *real_base;
    else if (full.starts_with(root + "/")) lexical = path::normalize(*real_base + full.substr(root.size()));
    return lexical == resolved;
  }

  bool handle(App& app, const std::string& op, Request& req) override {
    if (op == "write") return write_handle(app, req);
    static const char* known[] = {"exists", "mkdir", "open", "read_dir", "read_file", "remove", "stat", "write_file"};
    if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return op == k; }) == std::end(known))
      return false;
    const json& a = req.args;
    std::string key = "fs|" + op;
    ArgReader r(req);
    std::string path = r.text("path");
    std::string base = r.opt_text("baseDir").value_or("");
    bool recursive = r.opt_flag("recursive").value_or(false);
    auto t = target(key, path, base, op != "remove");
    if (!t) {
      req.responder.reject(t.error.message);
      return true;
    }
    const std::string& p = *t.value;
    struct stat st;

    if (op == "exists") {
      req.responder.resolve(lstat(p.c_str(), &st) == 0);
    } else if (op == "mkdir") {
      if (recursive) {
        auto s = make_dirs(p);
        if (!s) return reject(req, s.error());
      } else if (mkdir(p.c_str(), 0777) != 0) {
        return reject(req, os_error("Failed to create directory", p, errno).message);
      }
      req.responder.resolve(nullptr);
    } else if (op == "read_dir") {
      DIR* d = opendir(p.c_str());
      if (!d) return reject(req, os_error("Failed to read directory", p, errno).message);
      std::vector<json> entries;
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat es;
        bool have = lstat((p + "/" + n).c_str(), &es) == 0;
        entries.push_back({{"name", n},
                           {"isDirectory", have && S_ISDIR(es.st_mode)},
                           {"isFile", have && S_ISREG(es.st_mode)},
                           {"isSymlink", have && S_ISLNK(es.st_mode)}});
      }
      closedir(d);
      std::sort(entries.begin(), entries.end(),
                [](const json& x, const json& y) { return x["name"].get<std::string>() < y["name"].get<std::string>(); });
      req.responder.resolve(json(entries));
    } else if (op == "read_file") {
      // Reading and listing the bytes take long for a large file: not on the main loop.
      app.spawn([p, responder = req.responder] {
        auto bytes = read_all(p, kMaxListedReadBytes, " (read large files through the scheme route)");
        if (!bytes) return responder.reject(bytes.error.message);
        std::string out;
        append_byte_list(out, reinterpret_cast<const uint8_t*>(bytes.value->data()), bytes.value->size());
        responder.resolve_raw(std::move(out));
      });
    } else if (op == "remove") {
      if (lstat(p.c_str(), &st) != 0) return reject(req, os_error("Failed to remove", p, errno).message);
      int rc;
      if (S_ISDIR(st.st_mode))
        rc = recursive ? nftw(p.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) : rmdir(p.c_str());
      else
        rc = unlink(p.c_str());
      if (rc != 0) return reject(req, os_error("Failed to remove", p, errno).message);
      req.responder.resolve(nullptr);
    } else if (op == "stat") {
      if (stat(p.c_str(), &st) != 0) return reject(req, os_error("Failed to get file status of", p, errno).message);
      req.responder.resolve({{"isFile", S_ISREG(st.st_mode)},
                             {"isDirectory", S_ISDIR(st.st_mode)},
                             {"isSymlink", false},
                             {"size", static_cast<uint64_t>(st.st_size)},
                             {"mtime", millis(st.st_mtim)},
                             {"atime", millis(st.st_atim)},
                             {"birthtime", nullptr},
                             {"readonly", (st.st_mode & 0222) == 0},
                             {"mode", st.st_mode & 07777}});
    } else if (op == "open") {
      // Same option names as the page's file API; reading is the default.
      json o = a.contains("options") && a["options"].is_object() ? a["options"] : json::object();
      bool append = flag(o, "append"), write = flag(o, "write") || append, create_new = flag(o, "createNew");
      bool create = flag(o, "create") || create_new, read = flag(o, "read") || (!write && !append);
      int flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
      if (append) flags |= O_APPEND;
      if (flag(o, "truncate")) flags |= O_TRUNC;
      if (create) flags |= O_CREAT;
      if (create_new) flags |= O_EXCL;
      auto f = std::make_shared<OpenFile>();
      // Not waiting on a FIFO's other end here: this runs on the main loop.
      f->fd = ::open(p.c_str(), flags | O_NONBLOCK, 0666);
      if (f->fd < 0) return reject(req, os_error("Failed to open file", p, errno).message);
      if (fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) return reject(req, "Failed to open file " + p + ": not a regular file");
      fcntl(f->fd, F_SETFL, fcntl(f->fd, F_GETFL) & ~O_NONBLOCK);
      auto rid = resources::table(app)->add_bounded(f, 0);
      if (!rid) return reject(req, rid.error());
      req.responder.resolve(*rid);
    } else if (op == "write_file") {
      if (a.contains("append") && a["append"].is_boolean() && a["append"].get<bool>())
        return reject(req, "appending is not supported by write_file");
      std::string data;
      if (auto it = req.byte_lists.find("data"); it != req.byte_lists.end()) {
        data.assign(it->second.begin(), it->second.end());
      } else if (a.contains("data") && a["data"].is_array()) {
        for (auto& v : a["data"]) {
          if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255)
            return reject(req, argument_error("plugin:" + key, "data", "expected a list of bytes"));
          data.push_back(static_cast<char>(v.get<int>()));
        }
      } else {
        return reject(req, argument_error("plugin:" + key, "data", "expected a list of bytes"));
      }
      auto s = write_file_atomic(p, data.data(), data.size(), flag(a, "createNew"));
      if (!s) return reject(req, s.error());
      req.responder.resolve(nullptr);
    }
    return true;
  }

  // "write" {rid, data}: the bytes go at the handle's position; answers how many were written.
  bool write_handle(App& app, Request& req) {
    const json& a = req.args;
    if (!a.contains("rid") || !a["rid"].is_number_integer() || a["rid"].get<int64_t>() < 0)
      return reject(req, argument_error("plugin:fs|write", "rid", "expected a resource id"));
    auto f = resources::table(app)->get<OpenFile>(a["rid"].get<uint32_t>());
    if (!f) return reject(req, "resource id is invalid");
    std::string data;
    if (auto it = req.byte_lists.find("data"); it != req.byte_lists.end()) data.assign(it->second.begin(), it->second.end());
    else if (a.contains("data") && a["data"].is_array())
      for (auto& v : a["data"]) {
        if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255)
          return reject(req, argument_error("plugin:fs|write", "data", "expected a list of bytes"));
        data.push_back(static_cast<char>(v.get<int>()));
      }
    else return reject(req, argument_error("plugin:fs|write", "data", "expected a list of bytes"));
    std::size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::write(f->fd, data.data() + off, data.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return reject(req, std::string("Failed to write file: ") + std::strerror(errno));
      off += static_cast<std::size_t>(n);
    }
    req.responder.resolve(off);
    return true;
  }

  bool handle_scheme(App& app, const SchemeRequest& req, SchemeResponse& res) override {
    bool reading = req.op == "read_file" || req.op == "read";
    bool writing = req.op == "write_file" || req.op == "write";
    if (!reading && !writing) return false;
    std::string key = reading ? "fs|read_file" : "fs|write_file";
    res.content_type = "text/plain; charset=utf-8";
    auto fail = [&](int status, std::string msg) {
      res.status = status;
      res.body = std::move(msg);
      return true;
    };
    // The core only checks that the request comes from one of our pages; the grant is ours to check.
    if (!app.allowed(req.window_label, key)) return fail(403, not_allowed_error(key));
    if (writing && req.method != "POST" && req.method != "PUT") return fail(405, "write_file needs a POST body");
    auto q = [&](const char* k) {
      auto it = req.query.find(k);
      return it == req.query.end() ? std::string() : it->second;
    };
    auto t = target(key, q("path"), q("baseDir"), true);
    if (!t) return fail(t.error.status, t.error.message);
    if (reading) {
      // A reader that knows its files are small (card thumbnails) asks for less.
      std::size_t limit = kMaxReadBytes;
      if (std::string cap = q("maxBytes"); !cap.empty()) {
        char* end = nullptr;
        unsigned long long asked = std::strtoull(cap.c_str(), &end, 10);
        if (end == cap.c_str() || *end != '\0') return fail(400, "invalid maxBytes: " + cap);
        limit = static_cast<std::size_t>(std::min<unsigned long long>(asked, kMaxReadBytes));
      }
      auto bytes = read_all(*t.value, limit);
      if (!bytes) return fail(bytes.error.status, bytes.error.message);
      res.status = 200;
      res.content_type = "application/octet-stream";
      res.body = std::move(*bytes.value);
      return true;
    }
    bool create_new = q("createNew") == "true";
    auto s = write_file_atomic(*t.value, req.body.data(), req.body.size(), create_new);
    if (!s) return fail(create_new && s.error().ends_with(FILE_EXISTS_ERROR) ? 409 : 500, s.error());
    res.status = 200;
    res.content_type = "application/json";
    res.body = "null";
    return true;
  }

 private:
  static bool reject(Request& req, const std::string& message) {
    req.responder.reject(message);
    return true;
  }

  std::string identifier_;
  Scope scope_;
};

}  // namespace
}  // namespace shell::fs

namespace vorn {
std::unique_ptr<shell::Service> make_fs_service() { return std::make_unique<shell::fs::FsServiceImpl>(); }
}  // namespace vorn
