/*
 * Turns launch at login on and off by writing or removing one desktop entry. Init builds an
 * AutoLaunch from the home folder and the program's path and hands it to the app; enabling then
 * quotes program and arguments into an Exec line and moves the finished file into place. The state
 * is not cached: the entry on disk is looked up at each query.
 */
#include "shell/services/autostart/autostart.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace shell::autostart {

namespace fs = std::filesystem;

namespace {

bool needs_quotes(char c) {
  return std::strchr(" \t\n\"'\\><~|&;$*?#()`", c) != nullptr;
}

vorn::Status write_file(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  // The temporary file sits beside the target, so the rename stays on one file system and replaces
  // the entry in one step.
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return vorn::err(std::strerror(errno));
  std::size_t done = 0;
  int e = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero errno would read as success below, so EIO stands in for it.
      e = errno ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so a crash cannot leave the entry's name on unwritten data.
  if (!e && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && !e) e = errno;
  if (!e && ::rename(tmp.c_str(), path.c_str()) != 0) e = errno;
  if (e) {
    ::unlink(tmp.c_str());
    return vorn::err(std::strerror(e));
  }
  return {};
}

}  // namespace

vorn::Result<std::string> exec_argument(const std::string& arg) {
  if (!g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr))
    return vorn::err("the program path is not valid UTF-8");
  // An empty argument needs quotes, or it would vanish from the line.
  bool quote = arg.empty();
  for (unsigned char c : arg) {
    if (c < 0x20 || c == 0x7f) return vorn::err("the program path contains a control character");
    if (needs_quotes(static_cast<char>(c))) quote = true;
  }
  // Quoting rules first, then the string-value escape of backslashes.
  std::string quoted;
  for (char c : arg) {
    if (c == '%') {
      quoted += "%%";
    } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
      quoted += '\\';
      quoted += c;
    } else {
      quoted += c;
    }
  }
  if (quote) quoted = "\"" + quoted + "\"";
  std::string out;
  // For example, a$b is quoted as "a\$b" above and leaves here as "a\\$b"; a single backslash in
  // the argument ends up as four.
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

vorn::Result<std::string> desktop_entry_text(const std::string& app_name, const std::string& program,
                                             const std::vector<std::string>& args) {
  if (program.empty()) return vorn::err("the program path is unknown");
  auto exec = exec_argument(program);
  if (!exec) return exec;
  std::string line = exec.value();
  for (auto& a : args) {
    auto q = exec_argument(a);
    if (!q) return q;
    line += " " + q.value();
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + app_name + "\n"
         "Comment=" + app_name + "startup script\n"
         "Exec=" + line + "\n"
         "StartupNotify=false\n"
         "Terminal=false\n";
}

AutoLaunch::AutoLaunch(fs::path folder, std::string app_name, std::string program, std::vector<std::string> args)
    : folder_(std::move(folder)), app_name_(std::move(app_name)), program_(std::move(program)), args_(std::move(args)) {
  entry_ = folder_ / (app_name_ + ".desktop");
}

vorn::Result<bool> AutoLaunch::is_enabled() const {
  std::error_code ec;
  // A missing entry gives false without setting the error code.
  bool there = fs::exists(entry_, ec);
  if (ec) return vorn::err(ec.message());
  return there;
}

vorn::Status AutoLaunch::enable() const {
  auto text = desktop_entry_text(app_name_, program_, args_);
  if (!text) return vorn::err(text.error());
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return vorn::err(ec.message());
  return write_file(entry_, text.value());
}

vorn::Status AutoLaunch::disable() const {
  std::error_code ec;
  // Removing an entry that is not there is no error, so disabling twice succeeds.
  fs::remove(entry_, ec);
  if (ec) return vorn::err(ec.message());
  return {};
}

std::string program_path() {
  // Inside an AppImage the running executable lies in a temporary mount that is gone after exit,
  // so the image's own path is used.
  const char* image = std::getenv("APPIMAGE");
  if (image && *image) return image;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // The empty path makes desktop_entry_text refuse, so enable fails and writes nothing.
  if (ec) return std::string();
  // Started through its launcher: the entry names the launcher, the program's public name.
  fs::path launcher = exe.parent_path() / "vorn-screenshot";
  // Without a launcher beside it, the executable itself is named.
  if (exe.filename() == "vorn-screenshot-app" && fs::is_regular_file(launcher, ec)) return launcher.string();
  return exe.string();
}

vorn::Status AutostartService::init(App& app) {
  fs::path folder = fs::path(home_dir()) / ".config" / "autostart";
  app.manage(std::make_shared<AutoLaunch>(folder, app_name_, program_path(), args_));
  return {};
}

}  // namespace shell::autostart
