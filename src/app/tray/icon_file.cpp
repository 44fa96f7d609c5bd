// The tray picture as a PNG file in a folder private to this user.
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/tray/tray.hpp"

namespace vorn::tray {

Result<std::vector<uint8_t>> encode_icon_png(const std::vector<uint8_t>& rgba, int width, int height) {
  // The exact size keeps the row pointers below inside the buffer: a 22 x 22 picture must have 22
  // * 22 * 4 = 1936 bytes.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * height * 4)
    return err("Failed to encode tray icon: the picture is not " + std::to_string(width) + " x " +
               std::to_string(height) + " RGBA");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return err("Failed to encode tray icon: out of memory");
  }
  std::vector<uint8_t> out;
  // libpng reports an error by jumping back here with a nonzero value, so this must be set before
  // the first write call. out is declared above it, so the jump does not skip its destructor.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return err("Failed to encode tray icon: libpng error");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t len) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + len);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are packed without padding, so row y starts at y * width * 4; the cast makes the product
  // size_t before it can overflow an int.
  for (int y = 0; y < height; ++y) png_write_row(png, rgba.data() + static_cast<size_t>(y) * width * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Result<std::string> private_dir_in(const std::string& parent, const std::string& name) {
  std::string dir = parent + "/" + name;
  // An existing folder is accepted for now; the checks on the opened folder decide whether it is
  // used.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return err("Failed to create the tray icon folder: " + std::string(std::strerror(errno)));
  // An existing entry must be our own real folder; anyone else's, or a link, is not used.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err("Failed to open the tray icon folder: " + std::string(std::strerror(errno)));
  struct stat st;
  // Asks the open descriptor, not the path, so the answer is about the folder that was opened even
  // if the name changes meanwhile.
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
  // Our own folder with wider rights, such as 0755, is narrowed to 0700 rather than refused.
  if (ok && (st.st_mode & 0777) != 0700) ok = fchmod(fd, 0700) == 0;
  close(fd);
  if (!ok) return err("Failed to create the tray icon folder: " + dir + " is not a private folder of this user");
  return dir;
}

Result<std::string> private_runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset or empty variable, or a folder refused there, leads to the temp folder. That one is
  // shared between users, so the name carries the user id.
  if (runtime && *runtime) {
    auto d = private_dir_in(runtime, "vorn-screenshot");
    if (d) return d;
  }
  return private_dir_in(shell::temp_dir(), "vorn-screenshot-" + std::to_string(getuid()));
}

Result<std::string> write_icon_file(const std::string& dir, const std::vector<uint8_t>& png) {
  std::string path = dir + "/vorn-screenshot-tray.png";
  // In the same folder as the final file, because rename can't cross file systems. mkstemp
  // replaces the X letters in this string, so tmp then holds the real name.
  std::string tmp = dir + "/.vorn-screenshot-tray.XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return err("Failed to write the tray icon: " + std::string(std::strerror(errno)));
  size_t off = 0;
  while (off < png.size()) {
    // write may take only part of the data; off moves on by what was taken, and an interrupted
    // call is repeated.
    ssize_t n = write(fd, png.data() + off, png.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, since close and unlink may overwrite errno before the message is built.
      int e = errno;
      close(fd);
      unlink(tmp.c_str());
      return err("Failed to write the tray icon: " + std::string(std::strerror(e)));
    }
    off += static_cast<size_t>(n);
  }
  fchmod(fd, 0600);
  // Puts the data on disk before the rename, so a crash is less likely to leave the final name on
  // an incomplete picture.
  fsync(fd);
  close(fd);
  // Replaces an older picture in one step: a reader opening the path gets the old file or the new
  // one, never half of one.
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    return err("Failed to write the tray icon: " + std::string(std::strerror(e)));
  }
  return path;
}

}  // namespace vorn::tray
