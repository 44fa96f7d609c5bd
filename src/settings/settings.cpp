/*
 * Reads and writes one JSON document on disk, with no copy kept in memory between calls. A read
 * goes through a guarded file read, a depth check and then the parser, and each failure comes back
 * as an error text. A write applies the same depth and size limits before it touches a temporary
 * sibling, which then takes the file's place by rename. The boolean readers sit on top of the read
 * path and turn its errors into true. Cleanup recognises leftovers by the name pattern the write
 * uses, so the two must change together.
 */
#include "settings/settings.hpp"
#include "common/fd_io.hpp"
#include "common/json_depth.hpp"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>


namespace vorn {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::string os_error(int code) { return std::strerror(code); }

// Whole file as text; an error text when it cannot be read. Only a regular file of at most
// kMaxSettingsBytes is read: a FIFO in its place would hold the reader for good, and a link to
// /dev/zero or a file of gigabytes would fill the memory.
Result<std::string> read_text(const fs::path& path) {
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer, so the type
  // check below can refuse it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return err(os_error(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return err(os_error(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return err("not a regular file");
  }
  const std::string too_large = "larger than " + std::to_string(kMaxSettingsBytes >> 10) + " KiB";
  if (static_cast<uint64_t>(st.st_size) > kMaxSettingsBytes) {
    ::close(fd);
    return err(too_large);
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data came; nothing is lost by trying again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return err(os_error(e));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (text.size() + static_cast<std::size_t>(n) > kMaxSettingsBytes) {
      ::close(fd);
      return err(too_large);
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // With an explicit length a NUL byte counts as invalid too. An empty file passes here and is
  // refused later by the parser.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return err("stream did not contain valid UTF-8");
  return text;
}

// Writes into a string and stops once it passes the cap, so a huge document is never built whole.
class CappedText : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  struct Full {};
  CappedText(std::string& out, std::size_t cap) : out_(out), cap_(cap) {}
  void write_character(char c) override {
    if (out_.size() >= cap_) throw Full{};
    out_.push_back(c);
  }
  void write_characters(const char* s, std::size_t length) override {
    // The stored size never passes the cap, so the subtraction cannot wrap. With a cap of 10 and 8
    // stored, 2 more fit and 3 throw.
    if (length > cap_ - out_.size()) throw Full{};
    out_.append(s, length);
  }

 private:
  std::string& out_;
  std::size_t cap_;
};

}  // namespace

Result<fs::path> settings_file_path() {
  std::string base = shell::config_dir();
  if (base.empty()) return err("Failed to get config directory");
  return fs::path(base) / "Vorn Screenshot" / "settings.json";
}

Result<json> read_settings_file(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return json::object();
  auto text = read_text(path);
  if (!text) return err("Failed to read settings: " + text.error());
  // Checked on the raw text, before the parser builds any nested values. The offset counts from
  // zero and the message from one, so offset 0 is reported as byte 1.
  if (auto at = json_text_too_deep_at(text.value()); at != std::string::npos)
    return err("Failed to parse settings: " + json_too_deep_error() + " at byte " + std::to_string(at + 1));
  try {
    return json::parse(text.value());
  } catch (const json::exception& e) {
    return err(std::string("Failed to parse settings: ") + e.what());
  }
}

Result<json> get_settings() {
  auto path = settings_file_path();
  if (!path) return err(path.error());
  return read_settings_file(path.value());
}

Result<std::string> serialize_settings(const json& settings) {
  // What could not be read back is not written: the next start would only refuse it.
  if (json_value_too_deep(settings)) return err("Failed to serialize settings: " + json_too_deep_error());
  std::string out;
  try {
    // The strict handler throws on a string that is not valid UTF-8, which ends in the
    // json::exception branch. Full is not derived from that type and needs its own catch.
    nlohmann::detail::serializer<json> writer(std::make_shared<CappedText>(out, kMaxSettingsBytes), ' ',
                                              json::error_handler_t::strict);
    writer.dump(settings, true, false, 2);
  } catch (const CappedText::Full&) {
    return err("Failed to serialize settings: the document takes more than " + std::to_string(kMaxSettingsBytes >> 10) +
               " KiB");
  } catch (const json::exception& e) {
    return err(std::string("Failed to serialize settings: ") + e.what());
  }
  return out;
}

Status write_settings_file(const fs::path& path, const json& settings) {
  if (!path.has_parent_path()) return err("Failed to resolve settings directory");
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return err("Failed to create config directory: " + ec.message());
  // Done before the temporary is opened, so a refused document leaves the old file as it was and
  // nothing to clean up.
  auto text = serialize_settings(settings);
  if (!text) return err(text.error());

  // A crash or a full disk must never leave a truncated settings file behind.
  static std::atomic<unsigned> counter{0};
  fs::path tmp = path;
  // Process id and counter keep concurrent saves apart, as in "settings.json.tmp-4120-0". Staying
  // in the same folder keeps the rename within one file system.
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return err("Failed to write settings: " + os_error(errno));
  int e = 0;
  // The data is flushed before the rename, so the final name does not point at content still
  // unwritten. The first error is the one kept: a later close failure does not replace it, and the
  // rename is skipped.
  if (!write_all(fd, text.value()) || ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && !e) e = errno;
  if (!e && ::rename(tmp.c_str(), path.c_str()) != 0) e = errno;
  if (e) {
    ::unlink(tmp.c_str());
    return err("Failed to write settings: " + os_error(e));
  }
  return {};
}

namespace {
// The ten-digit limit keeps std::stol within a 64-bit long; an empty part is refused because stol
// would throw on it.
bool all_digits(const std::string& s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

void remove_stale_settings_temporaries(const fs::path& settings_file) {
  const std::string prefix = settings_file.filename().string() + ".tmp-";
  std::error_code ec;
  // The error_code forms do not throw for a missing or unreadable folder; the loop simply ends.
  for (fs::directory_iterator it(settings_file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    std::string rest = name.substr(prefix.size());
    auto dash = rest.find('-');
    // For "settings.json.tmp-4120-3" the rest is "4120-3", split into "4120" and "3". A rest of
    // "4120-3-1" is skipped, since "3-1" is not all digits.
    if (dash == std::string::npos || !all_digits(rest.substr(0, dash)) || !all_digits(rest.substr(dash + 1))) continue;
    long pid = std::stol(rest.substr(0, dash));
    // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs
    // to another user.
    bool alive = pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    if (alive) continue;
    struct stat st;
    // lstat does not follow a symlink, so a link or folder with a matching name stays.
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
  }
}

bool launch_preference_of(const json& settings) {
  if (settings.is_object()) {
    auto it = settings.find("launchAtStartup");
    if (it != settings.end() && it->is_boolean()) return it->get<bool>();
  }
  return true;
}

bool read_bool_setting(const fs::path& path, const std::string& key) {
  auto doc = read_settings_file(path);
  if (doc && doc->is_object()) {
    auto it = doc->find(key);
    // The type must match exactly: a stored 0 or "false" is not a boolean and gives true.
    if (it != doc->end() && it->is_boolean()) return it->get<bool>();
  }
  return true;
}

bool should_minimize_to_tray() {
  auto path = settings_file_path();
  return path ? read_bool_setting(path.value(), "minimizeToTray") : true;
}

bool should_launch_at_startup() {
  auto path = settings_file_path();
  return path ? read_bool_setting(path.value(), "launchAtStartup") : true;
}

}  // namespace vorn
