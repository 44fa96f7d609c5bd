/*
 * Registers the configured bindings with the hot-key registry and keeps a snapshot of how each one
 * fared. run_pass does a single pass; the functions ending in _with run under a RegistrationLock
 * and use suspended_since to decide whether a pass may happen. run_pass takes no registration lock
 * itself, so callers that share a registry must hold it.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "shortcuts/shortcuts.hpp"

namespace vorn::shortcuts {

RegistrationLock SHORTCUT_REGISTRATION_LOCK;

namespace {

// Separate from the registration lock and held only for short copies, so reading the status does
// not wait for a running pass.
std::mutex g_status_mutex;
BindingStatusSnapshot g_status;

void record_status(const std::vector<BindingStatus>& bindings) {
  std::lock_guard lock(g_status_mutex);
  g_status.known = true;
  g_status.bindings = bindings;
}

void record_suspended(bool suspended) {
  std::lock_guard lock(g_status_mutex);
  g_status.suspended = suspended;
}

// Matches at position 0 only: "BadAccess: x" counts, "x: BadAccess" does not.
bool refused_by_server(const std::string& error) { return error.rfind("BadAccess", 0) == 0; }

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The search resumes after the inserted text, so a replacement is not replaced again. `from` must
// not be empty, or the loop would not end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

// Text and newline go out in one fwrite so lines from several threads stay whole; the flush makes
// them visible at once even when the stream is a pipe.
void write_line(FILE* f, const std::string& line) {
  std::string l = line + "\n";
  fwrite(l.data(), 1, l.size(), f);
  fflush(f);
}

}  // namespace

void log_out(const std::string& line) { write_line(stdout, line); }
void log_err(const std::string& line) { write_line(stderr, line); }

Result<Shortcut> parse_shortcut(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  // Lowercasing must come before the replacements, which match lower case only: " Command+Option+S
  // " becomes "cmd+alt+s". The error below still quotes the text as given.
  std::string s = text.substr(b, e - b);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  replace_all(s, "command", "cmd");
  replace_all(s, "option", "alt");
  if (s.empty()) return err("Shortcut is empty");
  auto parsed = shell::hotkeys::parse_hotkey(s);
  if (!parsed) return err("Invalid shortcut '" + text + "': " + parsed.error());
  return parsed.value();
}

BindingStatusSnapshot binding_status() {
  std::lock_guard lock(g_status_mutex);
  return g_status;
}

nlohmann::json binding_status_json(const BindingStatusSnapshot& snapshot) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& b : snapshot.bindings)
    list.push_back({{"mode", b.mode},
                    {"binding", b.binding},
                    {"active", b.active},
                    {"heldElsewhere", b.held_elsewhere},
                    {"error", b.error}});
  return {{"known", snapshot.known}, {"suspended", snapshot.suspended}, {"bindings", list}};
}

std::string ShortcutRegistrationReport::summary() const {
  std::string out = "Active global shortcuts: " + join(active, ", ");
  if (!errors.empty()) out += ". Failed: " + join(errors, " | ");
  return out;
}

namespace shortcut_recovery {
// When the combination is already registered, the new handler is dropped and the earlier one
// stays. This lets passes repeat without clearing first.
Result<bool> ensure_registered(shell::hotkeys::HotkeyRegistry& registry, const Shortcut& shortcut,
                               shell::hotkeys::Handler handler) {
  if (registry.is_registered(shortcut)) return false;
  if (auto s = registry.register_shortcut(shortcut, std::move(handler)); !s) return err(s.error());
  return true;
}
}  // namespace shortcut_recovery

// One bad binding does not stop the others. The pass fails only when nothing ends up active, which
// includes a config with no bindings at all.
Result<ShortcutRegistrationReport> run_pass(const PassContext& ctx) {
  auto config = ctx.load();
  ShortcutRegistrationReport report;
  for (const auto& [mode, bindings] : config.modes()) {
    for (const auto& binding : *bindings) {
      // The entry starts inactive, so the early exits below only fill in the error. The reference
      // holds for this iteration because nothing else is added to the vector before the next one.
      BindingStatus& status = report.bindings.emplace_back(BindingStatus{mode, binding});
      auto parsed = parse_shortcut(binding);
      if (!parsed) {
        status.error = parsed.error();
        report.errors.push_back(mode + ": " + parsed.error());
        continue;
      }
      std::string label = binding + " (" + mode + ")";
      if (!ctx.registry) {
        status.error = "the global hot-key service is not available";
        report.errors.push_back(mode + " (" + binding + "): " + status.error);
        continue;
      }
      auto added = shortcut_recovery::ensure_registered(*ctx.registry, parsed.value(), ctx.handler_for(mode));
      if (!added) {
        status.held_elsewhere = refused_by_server(added.error());
        status.error = status.held_elsewhere ? kHeldElsewhereText : added.error();
        report.errors.push_back(mode + " (" + binding + "): " + status.error);
        continue;
      }
      status.active = true;
      report.active.push_back(label);
      // After a clear, newly added bindings land here; in a repeated pass only those that had gone
      // missing do.
      if (added.value()) report.restored.push_back(label);
    }
  }
  // Recorded before the failure return, so the snapshot has each binding's error even when the
  // whole pass fails.
  record_status(report.bindings);
  if (report.active.empty()) return err("No global shortcuts are active. Errors: " + join(report.errors, " | "));
  return report;
}

Result<ShortcutRegistrationReport> ensure_with(RegistrationLock& lock, const PassContext& ctx,
                                               std::chrono::steady_clock::time_point now) {
  return lock.with<ShortcutRegistrationReport>([&]() -> Result<ShortcutRegistrationReport> {
    if (lock.suspended_since) {
      // With a 60 s lapse, a call 59 s after the last renewal gets an empty report, which counts
      // as success; at 60 s the suspension is dropped and the pass runs.
      if (now - *lock.suspended_since < kSuspensionLapse) return ShortcutRegistrationReport{};
      lock.suspended_since.reset();
      record_suspended(false);
      log_err("[shortcuts] suspension lapsed; registering again");
    }
    return run_pass(ctx);
  });
}

Status suspend_with(RegistrationLock& lock, const PassContext& ctx, std::chrono::steady_clock::time_point now) {
  bool renewed = false;
  auto done = lock.with<bool>([&]() -> Result<bool> {
    renewed = lock.suspended_since.has_value();
    // A renewal only moves the time stamp, since the grabs are already released. If the first
    // release fails, the function leaves before suspended_since is set, so no suspension starts.
    if (!renewed && ctx.registry) {
      if (auto s = ctx.registry->unregister_all(); !s) return err("Failed to clear existing shortcuts: " + s.error());
    }
    lock.suspended_since = now;
    record_suspended(true);
    return true;
  });
  if (!done) return err(done.error());
  if (!renewed) log_out("Global shortcuts suspended while a binding is recorded");
  return {};
}

namespace {

// Clears and registers afresh; the caller holds the lock and no suspension holds.
Result<std::string> reregister(const PassContext& ctx) {
  if (ctx.registry) {
    // A pass only adds, so clearing first is what removes bindings no longer in the settings.
    // Without a registry the pass still runs and records an error for each binding.
    if (auto s = ctx.registry->unregister_all(); !s) return err("Failed to clear existing shortcuts: " + s.error());
  }
  auto report = run_pass(ctx);
  if (!report) return err(report.error());
  std::string summary = report->summary();
  log_out(summary);
  return summary;
}

}  // namespace

Result<std::string> register_with(RegistrationLock& lock, const PassContext& ctx,
                                  std::chrono::steady_clock::time_point now) {
  log_out("Refreshing global shortcuts from saved settings...");
  return lock.with<std::string>([&]() -> Result<std::string> {
    // Only a suspension that has not lapsed blocks the refresh; a lapsed one is ended here, and
    // the reset does nothing when none was set.
    if (lock.suspended_since && now - *lock.suspended_since < kSuspensionLapse)
      return err("Global shortcuts are released while a binding is recorded; they register again when recording ends");
    lock.suspended_since.reset();
    record_suspended(false);
    return reregister(ctx);
  });
}

Result<std::optional<std::string>> resume_with(RegistrationLock& lock, const PassContext& ctx) {
  return lock.with<std::optional<std::string>>([&]() -> Result<std::optional<std::string>> {
    if (!lock.suspended_since) return std::optional<std::string>{};
    // Ended before registering, so a failed pass does not leave the suspension in force and a
    // later ensure_with can try again.
    lock.suspended_since.reset();
    record_suspended(false);
    log_out("Global shortcuts resumed after recording");
    auto summary = reregister(ctx);
    if (!summary) return err(summary.error());
    return std::optional<std::string>{summary.value()};
  });
}

}  // namespace vorn::shortcuts
