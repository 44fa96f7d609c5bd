/*
 * Both functions reopen the private debug directory on each call, so no handle is held between
 * calls. Failures go to the line sink as warnings and are not returned, so a capture goes on
 * without its debug record.
 */
#include "scrolling/shared/debug.hpp"

#include "scrolling/shared/png.hpp"
#include "scrolling/shared/temp_dir.hpp"

namespace vorn::scrolling::shared {

namespace {
constexpr const char* kDebugDir = "vorn-scroll-debug";
}

void append_debug_log(std::string_view message, const LineSink& out) {
  if (!debug_enabled()) return;
  auto dir = PrivateDir::open(kDebugDir);
  if (!dir) {
    out("Warning: couldn't create scroll debug dir: " + dir.error());
    return;
  }
  // The newline joins the message in one buffer, so the log gets both in a single append call.
  std::string line(message);
  line.push_back('\n');
  PrivateDir::AppendError e;
  if (!dir->append_file("scroll-debug.log", line, &e)) {
    if (e.step == PrivateDir::AppendStep::Open)
      out("Warning: couldn't open scroll debug log: " + e.cause);
    else
      out("Warning: couldn't append scroll debug log: " + e.cause);
  }
}

void save_debug_frame(std::string_view stem, const FrameView& frame, const LineSink& out) {
  if (!debug_enabled()) return;
  auto dir = PrivateDir::open(kDebugDir);
  if (!dir) {
    out("Warning: couldn't create scroll debug dir: " + dir.error());
    return;
  }
  const std::string name = std::string(stem) + ".png";
  // The encoder reads rows exactly width * 4 bytes apart, while a view into a larger frame can
  // have a wider stride; hence the packed copy.
  const Frame packed = copy_of(frame);
  auto png = encode_png_default(packed.pixels.data(), packed.width, packed.height);
  // An encoding error becomes a Status here, so it shares the warning below with a failed file
  // write.
  Status st = png ? dir->replace_file(name, *png) : Status(err(png.error()));
  if (st)
    out("Saved scroll debug frame to " + dir->file_path(name));
  else
    out("Warning: couldn't save scroll debug frame " + std::string(stem) + ": " + st.error());
}

}  // namespace vorn::scrolling::shared
