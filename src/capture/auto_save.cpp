/*
 * Writes a captured picture into the auto-save folder of the settings, and turns a folder dialog's
 * answer into a path. auto_save_image checks the page's arguments, opens the folder, decodes the
 * picture from a file or from bytes, encodes it in the wanted format and creates it under a free
 * name. Once checked, the folder is held as an open descriptor and the file is created relative to
 * it, so a later change of the path does not redirect the write. Helpers answer with the system's
 * error text, and the callers put the failed step in front.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "capture/commands.hpp"
#include "common/fd_io.hpp"
#include "platform/image/image.hpp"
#include "settings/settings.hpp"
#include "shell/services/dialog/dialog.hpp"
#include "shell/services/fs/fs.hpp"

namespace vorn::capture {

namespace img = platform::image;

namespace {

// ENOENT, for one, gives "No such file or directory (os error 2)".
std::string os_error(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

bool is_blank(const std::string& s) {
  // Read as unsigned char because std::isspace is undefined for negative values, which bytes above
  // 127 can be. An empty string counts as blank.
  for (unsigned char c : s)
    if (!std::isspace(c)) return false;
  return true;
}

// One path component only. A NUL is refused because c_str() would end there: "a", NUL, "b" would
// be created as "a".
bool plain_file_name(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

Result<std::vector<uint8_t>> read_file(const std::string& path) {
  // Not waiting on a FIFO's writer: only a regular file is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return err(os_error(errno));
  struct stat st {};
  // Checked on the open descriptor, so the file tested is the one that is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return err(os_error(e ? e : EINVAL));
  }
  std::vector<uint8_t> out;
  out.reserve(size_t(st.st_size));
  if (int e = read_all(fd, out)) {
    ::close(fd);
    return err(os_error(e));
  }
  ::close(fd);
  return out;
}

// Creates `name` in the open folder exclusively (no link followed) and writes it whole; a partial
// file of ours is removed again. EEXIST tells the caller to pick another name.
Status write_new_file(int dir_fd, const std::string& name, const std::vector<uint8_t>& bytes, int& error) {
  // Set only when the file cannot be created. An EEXIST seen by the caller therefore speaks of the
  // name, not of a failed write.
  error = 0;
  // O_EXCL turns an existing name into EEXIST instead of opening it; the process's umask narrows
  // 0666.
  int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
    return err(os_error(errno));
  }
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    // A signal before the first byte is no failure. A short write is none either: if 4 of 10 bytes
    // go out, `off` becomes 4 and the next call offers the other 6.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept aside because close and unlinkat may overwrite errno.
      int e = errno;
      ::close(fd);
      ::unlinkat(dir_fd, name.c_str(), 0);
      return err(os_error(e));
    }
    off += size_t(n);
  }
  // Some file systems report a failed write only on close, so the file counts as written only
  // after this.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlinkat(dir_fd, name.c_str(), 0);
    return err(os_error(e));
  }
  return {};
}

// Sole owner of a folder descriptor, -1 when it holds none. Moving leaves -1 behind, so one
// destructor closes it and not two.
struct DirFd {
  int fd = -1;
  DirFd() = default;
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  DirFd(DirFd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  ~DirFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Empty, with errno set, when the path cannot be resolved.
std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  // An empty path never reaches realpath, so the reason is set in advance for callers that print
  // errno.
  errno = ENOENT;
  return !p.empty() && ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

bool same_or_below(const std::string& path, const std::string& root) {
  // The real path of a folder that does not exist is empty; it must match nothing.
  if (root.empty()) return false;
  if (path == root) return true;
  // The added slash makes the comparison end at a component: "/a/b/c" lies below "/a/b", "/a/bc"
  // does not.
  std::string r = root.back() == '/' ? root : root + "/";
  return path.compare(0, r.size(), r) == 0;
}

// Opens an already resolved folder one component at a time, following no link: a folder swapped
// for a link after it was checked is not entered.
Result<DirFd> open_resolved_folder(const std::string& real) {
  DirFd dir;
  // O_PATH is enough to walk on and to create files relative to the folder, and needs no read
  // permission on it.
  dir.fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd < 0) return err(os_error(errno));
  // Starts behind the leading slash. For "/home/u" the parts are "home" (1 to 5) and "u" (6 to 7);
  // then i is 8 and the loop ends.
  size_t i = 1;
  while (i < real.size()) {
    size_t j = real.find('/', i);
    if (j == std::string::npos) j = real.size();
    std::string part = real.substr(i, j - i);
    i = j + 1;
    if (part.empty()) continue;
    // With O_PATH, O_NOFOLLOW does not fail on a link but opens the link itself, which is why the
    // type is tested below.
    int next = ::openat(dir.fd, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return err(os_error(errno));
    ::close(dir.fd);
    dir.fd = next;
    struct stat st {};
    if (::fstat(dir.fd, &st) != 0) return err(os_error(errno));
    if (S_ISLNK(st.st_mode)) return err(os_error(ELOOP));
    if (!S_ISDIR(st.st_mode)) return err(os_error(ENOTDIR));
  }
  return dir;
}

// The one rule for the folder auto-save writes into. It is the settings' folder (the page's `dir`
// must name the same folder), taken as it resolves at the time of the save, whatever the settings
// file holds. Only the file system's root and the program's own folders are refused; the folder
// must exist already (none is made) and is opened once, so the checked folder is the one written.
Result<DirFd> open_auto_save_folder(shell::App& app, const std::string& dir) {
  auto settings = get_settings();
  std::string folder;
  if (settings && settings->is_object()) {
    auto it = settings->find("savePath");
    if (it != settings->end() && it->is_string()) folder = it->get<std::string>();
  }
  if (is_blank(folder) || folder[0] != '/' || folder.find('\0') != std::string::npos)
    return err("Invalid save directory: " + dir + " is not the auto-save folder of the settings");
  std::string real = real_path(folder);
  if (real.empty()) return err("Failed to open save directory: " + os_error(errno));
  // Resolved paths are compared, so a trailing slash or a link in the page's spelling does no
  // harm. A `dir` that does not resolve gives an empty string and is refused.
  if (real_path(dir) != real) return err("Invalid save directory: " + dir + " is not the auto-save folder of the settings");
  if (real == "/") return err("Invalid save directory: " + dir + " is the root of the file system");
  auto settings_file = settings_file_path();
  std::string id = app.manifest().identifier.empty() ? "com.vorn.screenshot" : app.manifest().identifier;
  std::vector<std::string> own = {shell::app_local_data_dir(id), shell::temp_dir() + "/vorn-screenshot-captures",
                                  shell::home_dir() + "/.config/autostart"};
  if (settings_file) own.push_back(settings_file->parent_path().string());
  // The own folders are resolved as well, or a link on their way would make the comparison miss.
  // One that does not exist matches nothing.
  for (auto& o : own)
    if (same_or_below(real, real_path(o)))
      return err("Invalid save directory: " + dir + " holds the program's own files");
  auto opened = open_resolved_folder(real);
  if (!opened) return err("Failed to open save directory: " + opened.error());
  return std::move(opened).value();
}

// The real path of p when it lies inside one of the roots (compared after resolving links).
Result<std::string> inside_roots(const std::string& p, const std::vector<std::string>& roots) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return err(os_error(errno));
  std::string real = buf;
  for (auto& root : roots) {
    char rb[PATH_MAX];
    // A root that is not there yet is passed over; the others still count.
    if (!::realpath(root.c_str(), rb)) continue;
    std::string r = rb;
    // With the root "/tmp/cap", "/tmp/cap/a.png" passes while "/tmp/capx/a.png" and the root
    // itself do not.
    if (real.size() > r.size() && real.compare(0, r.size(), r) == 0 && real[r.size()] == '/') return real;
  }
  return err("the file lies outside the capture and library folders");
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The only places a `source_path` may point to; auto_save_image tests the resolved file against
// them.
std::vector<std::string> auto_save_source_roots(shell::App& app) {
  std::string id = app.manifest().identifier.empty() ? "com.vorn.screenshot" : app.manifest().identifier;
  return {shell::temp_dir() + "/vorn-screenshot-captures", shell::app_local_data_dir(id) + "/library"};
}

Result<std::string> auto_save_image(shell::App& app, const AutoSaveArgs& a) {
  if (is_blank(a.dir)) return err("No save directory configured");
  // The page sends an absolute folder and a generated stem; anything else could write elsewhere.
  if (a.dir.empty() || a.dir[0] != '/' || a.dir.find('\0') != std::string::npos)
    return err("Invalid save directory: " + a.dir + " is not an absolute path");
  if (!plain_file_name(a.file_stem)) return err("Invalid file name: " + a.file_stem);
  // Opened before the picture is decoded, so a refused folder costs no decoding.
  auto folder = open_auto_save_folder(app, a.dir);
  if (!folder) return err(folder.error());
  const DirFd dir = std::move(folder).value();

  Result<img::Decoded> decoded = err("No image source provided");
  // A source path wins when both path and bytes are given. The file is decoded as the format its
  // extension names, bytes without such a hint.
  if (a.source_path && !a.source_path->empty()) {
    auto real = inside_roots(*a.source_path, auto_save_source_roots(app));
    if (!real) return err("Failed to read capture file: " + real.error());
    auto fmt = img::format_from_extension(*real);
    if (!fmt) return err("Failed to read capture file: " + fmt.error());
    auto bytes = read_file(*real);
    if (!bytes) return err("Failed to read capture file: " + bytes.error());
    decoded = img::decode_as(*bytes, *fmt);
    if (!decoded) return err("Failed to read capture file: " + decoded.error());
  } else if (a.bytes) {
    decoded = img::decode(*a.bytes);
    if (!decoded) return err("Failed to decode capture bytes: " + decoded.error());
  } else {
    return err("No image source provided");
  }

  const bool jpeg = a.format == "jpg" || a.format == "jpeg";
  const bool webp = a.format == "webp";
  // Any format other than jpg, jpeg and webp is saved as PNG.
  const std::string ext = jpeg ? "jpg" : webp ? "webp" : "png";
  // Only for the answer, in the page's own spelling; the write goes through the descriptor.
  std::string shown = a.dir;
  if (shown.back() != '/') shown += '/';

  Result<std::vector<uint8_t>> encoded = err("");
  if (jpeg) {
    // Keeps the quality within 1 to 100: 0 becomes 1, 85 stays, 130 becomes 100.
    int q = a.quality == 0 ? 1 : a.quality >= 100 ? 100 : a.quality;
    auto rgb = img::to_rgb(*decoded);
    encoded = img::encode_jpeg(rgb.data(), decoded->width, decoded->height, q);
    if (!encoded) return err("Failed to encode JPEG: " + encoded.error());
  } else {
    encoded = webp ? img::encode_webp_lossless(*decoded)
                   : img::encode_png(*decoded, {img::kPngFastLevel, img::PngFilter::Adaptive});
    if (!encoded) return err("Failed to encode image: " + encoded.error());
  }
  // An existing file is never replaced: the next free "<stem> (n)" is taken instead.
  for (int n = 0; n < 10000; ++n) {
    // For the stem "shot" the names tried are "shot.png", "shot (1).png" and so on up to "shot
    // (9999).png".
    std::string name = a.file_stem + (n ? " (" + std::to_string(n) + ")" : "") + "." + ext;
    int error = 0;
    auto st = write_new_file(dir.fd, name, *encoded, error);
    if (st) return lossy_utf8(shown + name);
    // Only a taken name is worth another try; a full disk or a missing permission would fail for
    // the next name too.
    if (error != EEXIST) return err("Failed to write file: " + st.error());
  }
  return err("Failed to write file: " + os_error(EEXIST));
}

Result<std::string> folder_answer_to_path(const std::string& answer) {
  auto scheme_end = answer.find("://");
  // An answer starting with a slash is a path even when "://" occurs further on.
  bool looks_like_url = scheme_end != std::string::npos && scheme_end > 0 && answer[0] != '/';
  if (!looks_like_url) return answer;
  const std::string bad = "Invalid folder path: URL is not a valid path";
  std::string scheme = answer.substr(0, scheme_end);
  for (auto& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "file") return err(bad);
  std::string rest = answer.substr(scheme_end + 3);
  auto slash = rest.find('/');
  std::string host = slash == std::string::npos ? rest : rest.substr(0, slash);
  // A file URL may name a host; only none or this machine makes it a local path.
  if (!host.empty() && host != "localhost") return err(bad);
  if (slash == std::string::npos) return err(bad);
  std::string enc = rest.substr(slash);
  // Cut before decoding, so an encoded %3F or %23 stays part of the folder's name.
  auto cut = enc.find_first_of("?#");
  if (cut != std::string::npos) enc = enc.substr(0, cut);
  std::string out;
  for (size_t i = 0; i < enc.size(); ++i) {
    // "%41" becomes 4 * 16 + 1 = 65, the letter A. A percent sign without two hex digits behind it
    // is kept as it is.
    if (enc[i] == '%' && i + 2 < enc.size() + 0 && hex(enc[i + 1]) >= 0 && hex(enc[i + 2]) >= 0) {
      out += char(hex(enc[i + 1]) * 16 + hex(enc[i + 2]));
      i += 2;
    } else {
      out += enc[i];
    }
  }
  return out;
}

Result<std::string> select_save_folder(shell::App& app) {
  auto picked = shell::dialog::pick_folder(app);
  if (!picked) return err("No folder selected");
  auto path = folder_answer_to_path(*picked);
  if (!path) return err(path.error());
  return lossy_utf8(*path);
}

}  // namespace vorn::capture
