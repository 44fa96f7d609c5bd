// The selector session: start, ready broadcast, clean-up and the cross-monitor capture claim.
#include <iostream>
#include <thread>

#include "capture/backend.hpp"
#include "capture/overlay_link.hpp"
#include "overlay/layout.hpp"
#include "overlay/screenshot.hpp"
#include "overlay/session_api.hpp"
#include "shell/pointer_hold.hpp"

namespace vorn::overlay {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_reuse{true};
std::atomic<uint64_t> g_start_tokens{0};
std::mutex g_pause_mutex;
std::function<void(std::chrono::milliseconds)> g_pause = [](std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
};

void pause_for(std::chrono::milliseconds d) {
  std::function<void(std::chrono::milliseconds)> p;
  {
    std::lock_guard l(g_pause_mutex);
    p = g_pause;
  }
  p(d);
}

void log(const std::string& line) { std::cerr << line << std::endl; }

// Whether the record is still the one this start stored: a clean-up in between ends the start.
Result<bool> still_own(uint64_t token) {
  auto session = SELECTOR_SESSION.lock();
  if (!session) return err(session.error());
  auto& s = **session;
  return s && s->start_token == token;
}

Status ended_by_close(uint64_t id) {
  log("[selector/session " + std::to_string(id) + "] phase=closed_during_start");
  return {};
}

// Removes the record a start stored for itself, when it is still that start's.
void drop_own_record(uint64_t token) {
  auto session = SELECTOR_SESSION.lock();
  if (!session) return;
  auto& s = **session;
  if (s && s->start_token == token) s.reset();
}

Status fail_early(uint64_t token, std::string error) {
  drop_own_record(token);
  return err(std::move(error));
}

// A start that fails once its windows may exist leaves nothing behind: the next start works and
// no always-on-top window stays without its page's way out.
Status fail_late(shell::App& app, std::string error) {
  (void)close_overlay_windows(app);
  return err(std::move(error));
}

std::string monitor_line(std::size_t i, const platform::screen::Monitor& m) {
  return "Monitor " + std::to_string(i) + ": \"" + m.name + "\" at (" + std::to_string(m.x) + ", " +
         std::to_string(m.y) + ") size " + std::to_string(m.width) + "x" + std::to_string(m.height) + " " +
         (m.is_primary ? "[PRIMARY]" : "");
}

}  // namespace

void set_reuse_overlay_windows(bool reuse) { g_reuse = reuse; }

void set_selector_pause(std::function<void(std::chrono::milliseconds)> pause) {
  std::lock_guard l(g_pause_mutex);
  g_pause = pause ? std::move(pause) : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

Status open_region_overlay(shell::App& app, const std::string& mode) {
  const auto started = Clock::now();
  log("[selector/start] open_region_overlay requested mode=" + mode);

  // The duplicate check and the record are one step, so two concurrent starts cannot both pass.
  const uint64_t token = ++g_start_tokens;
  {
    auto session = SELECTOR_SESSION.lock();
    if (!session) return err(session.error());
    auto& s = **session;
    if (s && s->closing) {
      // The user has ended that session and its overlays are going: this request is a new one.
      s->pending_mode = mode;
      log("[selector/start] the session before is closing: this start follows once its close is done");
      return {};
    }
    if (s) {
      log("[selector/start] ignoring duplicate selector start while a session is already active");
      return {};
    }
    SelectorSessionState rec;
    rec.mode = mode;
    rec.phase = "windows_created";
    rec.start_token = token;
    s = std::move(rec);
  }
  // A drag begun before the overlay maps is the overlay's too.
  if (mode == kRegion) shell::hold_pointer(app, true);

  unsigned stale = close_overlay_windows_internal(app);
  const uint64_t id = ++OVERLAY_SESSION_ID;
  if (stale > 0) pause_for(std::chrono::milliseconds(90));
  log("[selector/session " + std::to_string(id) + "] phase=starting mode=" + mode);

  {
    auto m = OVERLAY_MODE.lock();
    if (!m) return fail_early(token, m.error());
    **m = mode;
  }

  auto monitors = capture::capture_library()->list_monitors();
  if (!monitors) return fail_early(token, "Failed to get monitors: " + monitors.error());
  if (monitors->empty()) return fail_early(token, "No monitors found");

  log("=== Monitor Layout ===");
  for (std::size_t i = 0; i < monitors->size(); ++i) log(monitor_line(i, (*monitors)[i]));
  log("Creating per-monitor overlay windows...");
  log("===================");

  const DesktopBounds bounds = desktop_bounds(*monitors);
  {
    auto shot = OVERLAY_SCREENSHOT.lock();
    if (!shot) return fail_early(token, shot.error());
    drop_overlay_screenshot(**shot);
  }
  const OverlayPlacements placements = build_overlay_states(*monitors);
  {
    auto windows = OVERLAY_WINDOWS.lock();
    if (!windows) return fail_early(token, windows.error());
    **windows = placements;
  }
  {
    auto session = SELECTOR_SESSION.lock();
    if (!session) return fail_early(token, session.error());
    // A clean-up since the placeholder ended this start; a record there now is another start's.
    if (!**session || (**session)->start_token != token) return ended_by_close(id);
    SelectorSessionState rec;
    // A close already under way, and a start waiting for it, stay with the record.
    rec.closing = (**session)->closing;
    rec.pending_mode = (**session)->pending_mode;
    rec.mode = mode;
    rec.phase = "windows_created";
    for (auto& [label, _] : placements) rec.expected_labels.insert(label);
    rec.session_id = id;
    rec.start_token = token;
    **session = std::move(rec);
  }

  auto frozen = prepare_overlay_screenshot(id, bounds);
  if (!frozen) return fail_late(app, frozen.error());

  // Kept windows of monitors that are gone.
  for (auto& w : app.window_refs()) {
    if (is_overlay_label(w->label()) && !placements.count(w->label())) (void)w->post_destroy();
  }

  for (std::size_t n = 0; n < placements.size(); ++n) {
    auto own = still_own(token);
    if (!own) return fail_late(app, own.error());
    if (!*own) {
      (void)close_overlay_windows_internal(app);
      return ended_by_close(id);
    }
    const std::string label = overlay_label(n);
    const OverlayWindowState& p = placements.at(label);
    log("Overlay " + label + " => position(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") size(" +
        std::to_string(p.width) + "x" + std::to_string(p.height) + ")");
    shell::WindowRef window = g_reuse ? app.window_ref(label) : nullptr;
    if (!window) {
      auto made = app.create_window_ref(overlay_window_config(label));
      if (!made) return fail_late(app, "Failed to create overlay window " + label + ": " + made.error());
      window = std::move(made.value());
    }
    // The first mapped frame shows the dimmed frozen desktop, whatever the page has drawn yet.
    // The X server copies the screen it has just been photographed from: the same pixels, with no
    // client-side conversion or upload. Where it cannot, the slice is converted here.
    const DimColour dim;
    if (!window->set_screen_underlay(p.x, p.y, p.width, p.height, shell::Rgba{dim.r, dim.g, dim.b, dim.a}))
      if (auto under = get_overlay_underlay(label)) window->set_underlay(std::move(under.value()));
    auto placed = apply_overlay_bounds(*window, p);
    if (!placed) return fail_late(app, "Failed to configure overlay window " + label + ": " + placed.error());
    // From its first frame the window keeps the user's input until its page takes it; Escape and
    // a right click end the session at once, as the page would.
    window->hold_input([&app, id] {
      if (OVERLAY_SESSION_ID.load() != id) return;
      log("[selector/session " + std::to_string(id) + "] cancelled before the page took over");
      app.emit("overlay-drag-end", nlohmann::json::object());
      app.emit("region-cancelled", nlohmann::json::object());
      (void)close_overlay_windows(app);
    });
    // A drag made before the page takes over is drawn by the server from the first frame.
    if (mode == kRegion) window->arm_region_drag(true, {});
    auto shown = window->try_show();
    if (!shown) return fail_late(app, "Failed to show overlay window " + label + ": " + shown.error());
  }

  if (shell::WindowRef first = app.window_ref("overlay")) {
    auto focused = first->try_focus();
    if (!focused) return fail_late(app, "Failed to focus overlay window: " + focused.error());
  }
  // The keys stay the session's whatever window maps meanwhile: Escape always reaches it.
  for (auto& w : app.window_refs())
    if (is_overlay_label(w->label()) && placements.count(w->label())) w->keep_keyboard(true);
  // Every window is shown by now: a clean-up after this check takes them down itself, one before
  // it left them up without a session.
  auto own = still_own(token);
  if (!own) return fail_late(app, own.error());
  if (!*own) {
    (void)close_overlay_windows_internal(app);
    return ended_by_close(id);
  }

  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  log("[selector/session " + std::to_string(id) + "] phase=overlay_visible startup=" + std::to_string(ms) + "ms");
  on_after_windows_shown(app, id);
  return {};
}

void on_after_windows_shown(shell::App& app, uint64_t session_id) {
  const nlohmann::json payload = {{"sessionId", session_id}};
  for (auto& w : app.window_refs()) {
    const std::string label = w->label();
    if (!is_overlay_label(label)) continue;
    try {
      // A page still loading gets it when it listens: without it, it would not know its session.
      app.emit_to_when_heard(label, "overlay-screenshot-ready", payload);
    } catch (const std::exception& e) {
      log("[overlay/event] failed to emit overlay-screenshot-ready to " + label + ": " + e.what());
    }
  }
}

unsigned close_overlay_windows_internal(shell::App& app) {
  unsigned found = 0;
  for (auto& w : app.window_refs()) {
    const std::string label = w->label();
    if (!is_overlay_label(label)) continue;
    if (g_reuse) {
      // Kept for the next session: only a window on screen counts.
      if (!w->is_visible()) continue;
      w->hide();
      w->set_underlay(nullptr);
      // Its page drops what it showed while nothing is on screen: a large page re-shown with
      // the last session's frame repaints all of it before it hears the next session.
      try {
        app.emit_to(label, "overlay-window-hidden", nlohmann::json::object());
      } catch (const std::exception& e) {
        log("[overlay/event] failed to emit overlay-window-hidden to " + label + ": " + e.what());
      }
      ++found;
      continue;
    }
    w->hide();
    ++found;
    auto st = w->post_destroy();
    if (!st) log("[overlay/cleanup] failed to destroy stale overlay window " + label + ": " + st.error());
  }
  return found;
}

Status close_overlay_windows(shell::App& app) { return close_overlay_session(app, std::nullopt); }

Status close_overlay_session(shell::App& app, std::optional<uint64_t> session_id) {
  {
    auto session = SELECTOR_SESSION.lock();
    if (!session) return err(session.error());
    auto& s = **session;
    // A close sent for a session that has ended (a page's late clean-up) leaves the one after it.
    if (session_id && (!s || s->session_id != *session_id)) {
      log("[selector/close] session " + std::to_string(*session_id) + " has ended already: nothing to close");
      return {};
    }
    if (s) s->closing = true;
  }
  shell::hold_pointer(app, false);
  (void)close_overlay_windows_internal(app);
  ++OVERLAY_SESSION_ID;
  std::optional<std::string> pending;
  {
    auto windows = OVERLAY_WINDOWS.lock();
    if (!windows) return err(windows.error());
    (**windows).clear();
    auto shot = OVERLAY_SCREENSHOT.lock();
    if (!shot) return err(shot.error());
    drop_overlay_screenshot(**shot);
    auto mode = OVERLAY_MODE.lock();
    if (!mode) return err(mode.error());
    (**mode).reset();
    auto session = SELECTOR_SESSION.lock();
    if (!session) return err(session.error());
    if (**session) pending = std::move((**session)->pending_mode);
    (**session).reset();
  }
  // A request that came while this session was closing is the user's next session.
  if (pending) {
    log("[selector/start] starting the " + *pending + " selection asked for while the session before closed");
    app.spawn([&app, mode = *pending] {
      auto st = open_region_overlay(app, mode);
      if (!st) log("[selector/start] the " + mode + " selection asked for during a close failed: " + st.error());
    });
  }
  return {};
}

bool is_ended_overlay_session(std::optional<uint64_t> session_id) {
  if (!session_id) return false;
  auto session = SELECTOR_SESSION.lock();
  if (!session) return false;
  return !**session || (**session)->session_id != *session_id;
}

void mark_overlay_session_ending(std::optional<uint64_t> session_id, bool ending) {
  auto session = SELECTOR_SESSION.lock();
  if (!session) return;
  auto& s = **session;
  if (!s || (session_id && s->session_id != *session_id)) return;
  s->closing = ending;
  if (!ending && s->pending_mode) {
    // The session the user meant to end goes on; the request made meanwhile is one it shows.
    log("[selector/start] ignoring a " + *s->pending_mode + " start: the session before it did not end");
    s->pending_mode.reset();
  }
}

Result<bool> claim_cross_monitor_capture() {
  auto session = SELECTOR_SESSION.lock();
  if (!session) return err(session.error());
  auto& s = **session;
  if (!s || s->capture_claimed) return false;
  s->capture_claimed = true;
  return true;
}

void attach_to_capture() {
  auto& link = capture::overlay_link();
  link.claim = claim_cross_monitor_capture;
  link.close = close_overlay_windows;
}

Result<nlohmann::json> get_overlay_window_info(const std::string& label, shell::Window* window) {
  auto windows = OVERLAY_WINDOWS.lock();
  if (!windows) return err(windows.error());
  auto& map = **windows;
  auto it = map.find(label);
  if (it == map.end()) return err("No overlay metadata available for " + label);
  uint32_t width = it->second.width, height = it->second.height;
  if (window) {
    auto size = window->inner_size();
    if (size) {
      width = size->first;
      height = size->second;
    }
  }
  nlohmann::json out = nlohmann::json::object();
  out["height"] = height;
  out["screenOffsetX"] = it->second.x;
  out["screenOffsetY"] = it->second.y;
  out["width"] = width;
  return out;
}

}  // namespace vorn::overlay
