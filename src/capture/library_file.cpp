#include "capture/library_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/uuid.hpp"

namespace vorn::capture {

namespace {

Status write_all(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return err(std::string("open: ") + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = std::string("write: ") + std::strerror(n < 0 ? errno : EIO);
      ::close(fd);
      return err(why);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return err(std::string("close: ") + std::strerror(errno));
  return {};
}

}  // namespace

std::string library_images_dir(shell::App& app) {
  std::string id = app.manifest().identifier.empty() ? "com.vorn.screenshot" : app.manifest().identifier;
  std::string base = shell::app_local_data_dir(id);
  return base.empty() ? std::string() : base + "/library/images";
}

Result<LibraryImage> write_library_image(const std::string& images_dir, const std::vector<uint8_t>& png) {
  if (images_dir.empty() || images_dir[0] != '/') return err("no library folder");
  std::error_code ec;
  std::filesystem::create_directories(images_dir, ec);
  if (ec) return err("Failed to create " + images_dir + ": " + ec.message());
  // The library's folders are its own: through a link the capture would land among the user's
  // files, where the library then takes it for its own. The page gets the bytes instead.
  for (const std::string& dir : {images_dir, std::filesystem::path(images_dir).parent_path().string()}) {
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return err("Failed to place the capture: " + dir + " is not a folder of the library's own");
  }
  LibraryImage out{random_uuid(), ""};
  out.path = images_dir + "/" + out.id + ".png";
  // Not ".png" at the end: a listing of the folder never takes it for an image.
  std::string part = images_dir + "/." + out.id + ".png.part";
  if (auto st = write_all(part, png); !st) {
    ::unlink(part.c_str());
    return err("Failed to write " + part + ": " + st.error());
  }
  if (::rename(part.c_str(), out.path.c_str()) != 0) {
    std::string why = std::strerror(errno);
    ::unlink(part.c_str());
    return err("Failed to place " + out.path + ": " + why);
  }
  return out;
}

}  // namespace vorn::capture
