#include <algorithm>
#include <cctype>
#include <cstdio>

#include "shortcuts/shortcuts.hpp"

namespace vorn::shortcuts {

RegistrationLock SHORTCUT_REGISTRATION_LOCK;

namespace {

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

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
  std::string s = text.substr(b, e - b);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  replace_all(s, "command", "cmd");
  replace_all(s, "option", "alt");
  if (s.empty()) return err("Shortcut is empty");
  auto parsed = shell::hotkeys::parse_hotkey(s);
  if (!parsed) return err("Invalid shortcut '" + text + "': " + parsed.error());
  return parsed.value();
}

std::string ShortcutRegistrationReport::summary() const {
  std::string out = "Active global shortcuts: " + join(active, ", ");
  if (!errors.empty()) out += ". Failed: " + join(errors, " | ");
  return out;
}

namespace shortcut_recovery {
Result<bool> ensure_registered(shell::hotkeys::HotkeyRegistry& registry, const Shortcut& shortcut,
                               shell::hotkeys::Handler handler) {
  if (registry.is_registered(shortcut)) return false;
  if (auto s = registry.register_shortcut(shortcut, std::move(handler)); !s) return err(s.error());
  return true;
}
}  // namespace shortcut_recovery

Result<ShortcutRegistrationReport> run_pass(const PassContext& ctx) {
  auto config = ctx.load();
  ShortcutRegistrationReport report;
  for (const auto& [mode, bindings] : config.modes()) {
    for (const auto& binding : *bindings) {
      auto parsed = parse_shortcut(binding);
      if (!parsed) {
        report.errors.push_back(mode + ": " + parsed.error());
        continue;
      }
      std::string label = binding + " (" + mode + ")";
      if (!ctx.registry) {
        report.errors.push_back(mode + " (" + binding + "): the global hot-key service is not available");
        continue;
      }
      auto added = shortcut_recovery::ensure_registered(*ctx.registry, parsed.value(), ctx.handler_for(mode));
      if (!added) {
        report.errors.push_back(mode + " (" + binding + "): " + added.error());
        continue;
      }
      report.active.push_back(label);
      if (added.value()) report.restored.push_back(label);
    }
  }
  if (report.active.empty()) return err("No global shortcuts are active. Errors: " + join(report.errors, " | "));
  return report;
}

Result<ShortcutRegistrationReport> ensure_with(RegistrationLock& lock, const PassContext& ctx,
                                               std::chrono::steady_clock::time_point now) {
  return lock.with<ShortcutRegistrationReport>([&]() -> Result<ShortcutRegistrationReport> {
    if (lock.suspended_since) {
      if (now - *lock.suspended_since < kSuspensionLapse) return ShortcutRegistrationReport{};
      lock.suspended_since.reset();
      log_err("[shortcuts] suspension lapsed; registering again");
    }
    return run_pass(ctx);
  });
}

Status suspend_with(RegistrationLock& lock, const PassContext& ctx, std::chrono::steady_clock::time_point now) {
  auto done = lock.with<bool>([&]() -> Result<bool> {
    if (ctx.registry) {
      if (auto s = ctx.registry->unregister_all(); !s) return err("Failed to clear existing shortcuts: " + s.error());
    }
    lock.suspended_since = now;
    return true;
  });
  if (!done) return err(done.error());
  log_out("Global shortcuts suspended while a binding is recorded");
  return {};
}

Result<std::string> register_with(RegistrationLock& lock, const PassContext& ctx) {
  log_out("Refreshing global shortcuts from saved settings...");
  return lock.with<std::string>([&]() -> Result<std::string> {
    lock.suspended_since.reset();
    if (ctx.registry) {
      if (auto s = ctx.registry->unregister_all(); !s) return err("Failed to clear existing shortcuts: " + s.error());
    }
    auto report = run_pass(ctx);
    if (!report) return err(report.error());
    std::string summary = report->summary();
    log_out(summary);
    return summary;
  });
}

}  // namespace vorn::shortcuts
