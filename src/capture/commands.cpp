#include "capture/commands.hpp"

#include <glib.h>
#include <malloc.h>

#include <cstdlib>

#include <thread>

#include "capture/backend.hpp"
#include "capture/clipboard.hpp"
#include "capture/library_file.hpp"
#include "ipc/ipc.hpp"
#include "main_window/main_window.hpp"
#include "capture/overlay_link.hpp"
#include "platform/image/image.hpp"
#include "platform/screen/screen.hpp"

namespace vorn::capture {

namespace img = platform::image;

namespace {

void real_pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }
std::atomic<PauseFn> g_pause{real_pause};

bool main_window_on_screen(shell::App& app) {
  shell::Window* w = app.window("main");
  return w && w->is_visible() && !w->is_minimized();
}

std::string flag_text(std::optional<bool> f) {
  if (!f) return "None";
  return *f ? "Some(true)" : "Some(false)";
}

}  // namespace

void set_pause_for_tests(PauseFn fn) { g_pause = fn ? fn : real_pause; }

Result<CaptureResult> capture_screen(shell::App& app, const std::string& mode, std::optional<bool> copy_to_cb,
                                     std::optional<bool> restore_window) {
  log_out("📸 [DEBUG/capture] capture_screen: mode=" + mode + ", copy_to_cb=" + flag_text(copy_to_cb) +
          ", restore=" + flag_text(restore_window));
  if (mode == "region") return err("Use capture_region for region mode");
  if (mode == "window") return err("Use capture_window for window mode");
  if (mode == "scrolling") return err("Scrolling capture coming soon! The engine is being built.");
  if (mode != "fullscreen" && mode != "monitor") return err("Unknown capture mode: " + mode);

  // The pause only lets a window that is on screen leave it; a hidden one has nothing to clear.
  const bool was_on_screen = main_window_on_screen(app);
  (void)hide_main_window_to_background(app, "capture");
  if (was_on_screen) g_pause.load()(kHidePause);
  auto t0 = Clock::now();
  auto raw = mode == "monitor" ? backend::capture_primary_monitor_raw() : backend::capture_all_monitors_raw();
  if (!raw || restore_window.value_or(false)) show_main_window(app);
  if (!raw) return err(raw.error());
  auto t1 = Clock::now();
  // One PNG serves the library file, the clipboard and the answer (both fast, adaptive filter).
  auto png = img::encode_png(raw->image, {img::kPngFastLevel, img::PngFilter::Adaptive});
  auto t2 = Clock::now();
  // The library's file is written beside the clipboard copy; the page finds it in place.
  Result<LibraryImage> placed = err("not written");
  std::thread writer;
  if (png) writer = std::thread([&] { placed = write_library_image(library_images_dir(app), *png); });
  bool copied = false;
  if (copy_to_cb.value_or(false)) {
    log_out("[DEBUG/capture] Triggering copy_to_clipboard");
    auto st = png ? copy_png_to_clipboard(app, *png, raw->image) : copy_to_clipboard(app, raw->image);
    if (!st) {
      log_out("[DEBUG/capture] ERROR: copy_to_clipboard failed: " + st.error());
      log_err("Backend clipboard copy failed: " + st.error());
    }
    copied = st.ok();
  }
  if (writer.joinable()) writer.join();
  if (!png) {
    show_main_window(app);
    return err("Failed to encode PNG: " + png.error());
  }
  auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
  };
  CaptureResult r;
  if (placed) {
    r.library_id = placed->id;
    r.library_path = placed->path;
  } else {
    // The page writes the library's file itself then, as it does for every other capture.
    log_err("[capture/library] native write failed: " + placed.error());
  }
  log_err("[capture/library] " + mode + " grab=" + ms(t0, t1) + "ms encode_png=" + ms(t1, t2) +
          "ms png_bytes=" + std::to_string(png->size()) + (placed ? " file=" + placed->path : ""));
  r.data = std::move(png.value());
  r.pages = std::move(raw->pages);
  r.width = raw->width;
  r.height = raw->height;
  r.copied = copied;
  platform::screen::recycle_pixels(std::move(raw->image.pixels));
  // The writer and clipboard threads leave their freed buffers in arenas of their own; once the
  // answer is out, their pages go back.
  g_idle_add_full(G_PRIORITY_LOW, +[](gpointer) -> gboolean { malloc_trim(0); return G_SOURCE_REMOVE; }, nullptr, nullptr);
  return r;
}

Result<CaptureResult> capture_region_to_result(shell::App& app, const CaptureRegion& region, bool copy) {
  auto raw = backend::capture_region_raw(region);
  if (!raw) return err(raw.error());
  auto png = img::encode_png(raw->image, {img::kPngFastLevel, img::PngFilter::None});
  if (!png) return err("Failed to encode PNG: " + png.error());
  bool copied = false;
  if (copy) {
    auto st = copy_to_clipboard(app, raw->image);
    if (!st) log_err("[capture/region] clipboard copy failed: " + st.error());
    copied = st.ok();
  }
  CaptureResult r;
  r.data = std::move(png.value());
  r.width = raw->width;
  r.height = raw->height;
  r.copied = copied;
  return r;
}

namespace {
// No desktop is this large; a region past it would only allocate and encode what is not there.
Status check_region_size(const CaptureRegion& region) {
  if (region.width == 0 || region.height == 0) return err("Invalid region size");
  if (uint64_t(region.width) * region.height > shell::kMaxPageImagePixels)
    return err("Invalid region size: " + std::to_string(region.width) + "x" + std::to_string(region.height) +
               " is more than " + std::to_string(shell::kMaxPageImagePixels) + " pixels");
  return {};
}
}  // namespace

Result<CaptureResult> capture_region(shell::App& app, const CaptureRegion& region, std::optional<bool> copy_to_cb) {
  if (auto size = check_region_size(region); !size) return err(size.error());
  return capture_region_to_result(app, region, copy_to_cb.value_or(false));
}

OverlayLink& overlay_link() {
  static OverlayLink link;
  return link;
}

Status capture_region_to_app(shell::App& app, const CaptureRegion& region, std::optional<bool> copy_to_cb) {
  if (auto size = check_region_size(region); !size) return size;
  auto claimed = overlay_link().claim();
  if (!claimed) return err(claimed.error());
  if (!*claimed) return {};
  auto closed = overlay_link().close(app);
  if (!closed) log_err("[capture/region-to-app] failed to close overlay windows before capture: " + closed.error());
  g_pause.load()(kOverlayClosePause);
  auto r = capture_region_to_result(app, region, copy_to_cb.value_or(false));
  if (!r) {
    // The overlay page that asked is gone; without the main window nothing would be left on screen.
    log_err("[capture/region-to-app] capture failed: " + r.error());
    show_main_window(app);
    return err(r.error());
  }
  app.emit_raw("native-screenshot-captured", capture_result_json(std::move(r.value())));
  show_main_window(app);
  return {};
}

Result<CaptureResult> capture_window(uint32_t window_id, bool preview) {
  auto started = Clock::now();
  auto raw = preview ? backend::capture_window_preview_raw(window_id) : backend::capture_window_raw(window_id);
  if (!raw) return err(raw.error());
  return encode_result(std::move(raw.value()), "window", started);
}

Result<CaptureResult> capture_monitor(uint64_t monitor_id) {
  auto started = Clock::now();
  auto raw = backend::capture_monitor_raw(monitor_id);
  if (!raw) return err(raw.error());
  return encode_result(std::move(raw.value()), "monitor", started);
}

Result<nlohmann::json> get_windows_json() {
  auto ws = backend::get_windows();
  if (!ws) return err(ws.error());
  nlohmann::json out = nlohmann::json::array();
  for (auto& w : *ws) out.push_back(window_json(w));
  return out;
}

Result<nlohmann::json> get_monitors_json() {
  auto ms = backend::get_monitors();
  if (!ms) return err(ms.error());
  nlohmann::json out = nlohmann::json::array();
  for (auto& m : *ms) out.push_back(monitor_json(m));
  return out;
}

namespace {

Result<ipc::Answer> answer(Result<CaptureResult> r, ipc::Args& a) {
  if (!r) return err(r.error());
  return ipc::Answer::raw_json(capture_result_json(std::move(r.value()), a.request().window_label));
}

Result<ipc::Answer> answer(Result<nlohmann::json> r) {
  if (!r) return err(r.error());
  return ipc::Answer::of(std::move(r.value()));
}

Result<ipc::Answer> answer(Status st) {
  if (!st) return err(st.error());
  return ipc::Answer::null();
}

Result<ipc::Answer> answer(Result<std::string> r) {
  if (!r) return err(r.error());
  return ipc::Answer::of(r.value());
}

CaptureRegion region_args(ipc::Args& a) {
  CaptureRegion r;
  r.x = a.i32("x");
  r.y = a.i32("y");
  r.width = a.u32("width");
  r.height = a.u32("height");
  return r;
}

void row(const std::string& name, std::function<Result<ipc::Answer>(shell::App&, ipc::Args&)> work) {
  ipc::register_command({name, ipc::Runs::Main, std::move(work)});
}

}  // namespace

namespace {

// The capture road's raw bodies: GET /__capture/<n> hands the page a parked PNG once;
// POST /__capture/write_image_to_clipboard is the command of that name with the file as body.
class CaptureBytesService final : public shell::Service {
 public:
  std::string name() const override { return "capture"; }
  bool handle_scheme(shell::App& app, const shell::SchemeRequest& req, shell::SchemeResponse& res) override {
    res.content_type = "text/plain";
    if (req.op == "write_image_to_clipboard") {
      if (req.method != "POST") {
        res.status = 405;
        res.body = "write_image_to_clipboard takes the image as a POST body";
        return true;
      }
      auto st = write_image_to_clipboard(app, std::span(reinterpret_cast<const uint8_t*>(req.body.data()), req.body.size()));
      if (!st) {
        res.status = 500;
        res.body = st.error();
      }
      return true;
    }
    if (req.op == "encode_webp") {
      // The web view's canvas has no WebP encoder (it answers PNG instead): the page's render,
      // as PNG, is encoded here at the quality of the query (1 to 100).
      if (req.method != "POST") {
        res.status = 405;
        res.body = "encode_webp takes the image as a POST body";
        return true;
      }
      int quality = 100;
      if (auto q = req.query.find("quality"); q != req.query.end()) quality = std::atoi(q->second.c_str());
      auto decoded = img::decode(std::span(reinterpret_cast<const uint8_t*>(req.body.data()), req.body.size()));
      auto webp = decoded ? img::encode_webp(*decoded, quality) : Result<std::vector<uint8_t>>(err(decoded.error()));
      if (!webp) {
        res.status = 500;
        res.body = "Failed to encode WebP: " + webp.error();
        return true;
      }
      res.content_type = "image/webp";
      res.body.assign(webp->begin(), webp->end());
      return true;
    }
    if (req.op == "park") {
      // The page's own bytes (an auto-save), held for the one command that names them.
      if (req.method != "POST") {
        res.status = 405;
        res.body = "park takes the image as a POST body";
        return true;
      }
      res.body = park_capture_bytes(std::vector<uint8_t>(req.body.begin(), req.body.end()), req.window_label);
      return true;
    }
    if (req.op.empty() || req.op.find_first_not_of("0123456789") != std::string::npos) return false;
    auto bytes = take_capture_bytes(req.op, req.window_label);
    if (!bytes) {
      res.status = 410;
      res.body = "The capture's image is no longer held";
      return true;
    }
    res.content_type = "image/png";
    res.body.assign(bytes->begin(), bytes->end());
    return true;
  }
};

}  // namespace

std::unique_ptr<shell::Service> make_capture_bytes_service() { return std::make_unique<CaptureBytesService>(); }

void register_capture_commands() {
  row("capture_screen", [](shell::App& app, ipc::Args& a) {
    auto mode = a.text("mode");
    auto copy = a.opt_flag("copyToCb");
    auto restore = a.opt_flag("restoreWindow");
    return answer(capture_screen(app, mode, copy, restore), a);
  });
  row("capture_monitor", [](shell::App&, ipc::Args& a) { return answer(capture_monitor(a.index("monitorId")), a); });
  // On a worker: grabbing and encoding a large region must not hold up the main loop.
  ipc::register_command({"capture_region", ipc::Runs::Pool, [](shell::App& app, ipc::Args& a) {
                           auto r = region_args(a);
                           auto copy = a.opt_flag("copyToCb");
                           return answer(capture_region(app, r, copy), a);
                         }});
  // On a worker: its pause and capture must not hold up the main loop (the overlays' hide and
  // every page's commands still run there meanwhile).
  ipc::register_command({"capture_region_to_app", ipc::Runs::Pool, [](shell::App& app, ipc::Args& a) {
                           auto r = region_args(a);
                           auto copy = a.opt_flag("copyToCb");
                           return answer(capture_region_to_app(app, r, copy));
                         }});
  // On a worker: a covered window is raised and waited for until it has redrawn.
  ipc::register_command({"capture_window", ipc::Runs::Pool, [](shell::App&, ipc::Args& a) {
                           const uint32_t id = a.u32("windowId");
                           return answer(capture_window(id, a.opt_flag("preview").value_or(false)), a);
                         }});
  row("forget_window_pictures", [](shell::App&, ipc::Args&) {
    backend::forget_window_pictures();
    return Result<ipc::Answer>(ipc::Answer::null());
  });
  row("get_windows", [](shell::App&, ipc::Args&) { return answer(get_windows_json()); });
  row("get_monitors", [](shell::App&, ipc::Args&) { return answer(get_monitors_json()); });
  // On a worker: decoding a large image must not hold up the main loop.
  ipc::register_command({"write_image_to_clipboard", ipc::Runs::Pool, [](shell::App& app, ipc::Args& a) {
                           auto data = a.bytes("data");
                           return answer(write_image_to_clipboard(app, data));
                         }});
  row("auto_save_image", [](shell::App& app, ipc::Args& a) {
    AutoSaveArgs s;
    s.source_path = a.opt_text("sourcePath");
    s.bytes = a.opt_bytes("bytes");
    if (auto url = a.opt_text("bytesUrl")) {
      auto held = take_capture_bytes_at(*url, a.request().window_label);
      if (!held) return Result<ipc::Answer>(err("The capture's image is no longer held"));
      s.bytes = std::move(held);
    }
    s.dir = a.text("dir");
    s.file_stem = a.text("fileStem");
    s.format = a.text("format");
    s.quality = a.byte("quality");
    return answer(auto_save_image(app, s));
  });
  row("select_save_folder", [](shell::App& app, ipc::Args&) { return answer(select_save_folder(app)); });
}

}  // namespace vorn::capture
