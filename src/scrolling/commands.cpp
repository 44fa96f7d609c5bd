/*
 * Runs a scrolling capture, stores its PNG under a fresh name and hands back the file's path and
 * size rather than pixels. The IPC handler reads the rectangle and optional window id and calls
 * the overload bound to the Linux capture, which forwards to the one taking a runner. Failures of
 * the capture, the folder or the write come back as error text; success becomes JSON.
 */
#include "scrolling/commands.hpp"

#include <nlohmann/json.hpp>

#include "common/uuid.hpp"
#include "ipc/ipc.hpp"
#include "scrolling/linux/capture.hpp"
#include "scrolling/shared/temp_dir.hpp"

namespace vorn::scrolling {

namespace {

constexpr uint32_t kMaxFrames = 50;

}  // namespace

std::string file_capture_result_json(const FileCaptureResult& r) {
  // Path and limit go through the JSON library, which escapes quotes and backslashes; its dump()
  // throws on invalid UTF-8, so the path must already be valid here. A capture ended by the frame
  // limit ends in ,"stoppedAtLimit":"frames"}.
  return "{\"path\":" + nlohmann::json(r.path).dump() + ",\"width\":" + std::to_string(r.width) +
         ",\"height\":" + std::to_string(r.height) + (r.stopped_early ? ",\"stoppedEarly\":true" : "") +
         (r.limit.empty() ? "" : ",\"stoppedAtLimit\":" + nlohmann::json(r.limit).dump()) + "}";
}

Result<FileCaptureResult> scrolling_capture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                            std::optional<uint32_t> window_id, const CaptureRunner& run) {
  auto captured = run(x, y, width, height, window_id, kMaxFrames);
  if (!captured) return err(captured.error());
  // Opened only once the capture has succeeded, so a failed capture writes nothing.
  auto dir = shared::PrivateDir::open("vorn-screenshot-captures");
  if (!dir) return err("Failed to create capture temp dir: " + dir.error());
  const std::string name = "scroll-" + random_uuid() + ".png";
  // Only the PNG bytes are moved out; size and stop flags are still read from captured below.
  std::vector<uint8_t> png = std::move(captured->png);
  if (Status st = dir->create_file(name, png); !st) return err("Failed to write temp capture: " + st.error());
  FileCaptureResult out{lossy_utf8(dir->file_path(name)), captured->width, captured->height,
                        captured->stopped_early, captured->limit};
  return out;
}

Result<FileCaptureResult> scrolling_capture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                            std::optional<uint32_t> window_id) {
  return scrolling_capture(x, y, width, height, window_id, linux::start_scroll_capture);
}

void register_scrolling_commands() {
  ipc::register_command(ipc::Command{
      "scrolling_capture", ipc::Runs::Main, [](shell::App&, ipc::Args& args) -> Result<ipc::Answer> {
        const int32_t x = args.i32("x");
        const int32_t y = args.i32("y");
        const uint32_t width = args.u32("width");
        const uint32_t height = args.u32("height");
        const std::optional<uint32_t> window_id = args.opt_u32("windowId");
        auto r = scrolling_capture(x, y, width, height, window_id);
        if (!r) return err(r.error());
        return ipc::Answer::raw_json(file_capture_result_json(*r));
      }});
}

}  // namespace vorn::scrolling
