/*
 * Derives the bus name and object path from an application identifier and makes one blocking D-Bus
 * call that gives a launch's arguments and working folder to the owner of that name. The instance
 * that serves the call computes the same name and path from the identifier, so a change to either
 * derivation must reach both sides. Text is made valid UTF-8 first, because D-Bus strings allow
 * nothing else.
 */
#include "shell/services/single_instance/hand_over.hpp"

#include <gio/gio.h>

namespace shell::single_instance {

namespace {
constexpr int kCallTimeoutMs = 10000;
}  // namespace

std::string bus_name_for(const std::string& identifier) { return identifier + ".SingleInstance"; }

std::string object_path_for(const std::string& identifier) {
  std::string path = "/";
  // Path elements allow no dot or dash, so "org.demo.my-app" becomes
  // /org/demo/my/app/SingleInstance.
  for (char c : identifier) path += (c == '.' || c == '-') ? '/' : c;
  return path + "/SingleInstance";
}

std::string valid_utf8(const std::string& s) {
  if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
  gchar* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

std::string own_working_folder() {
  gchar* dir = g_get_current_dir();
  std::string out = dir ? dir : "";
  g_free(dir);
  // Dropped rather than repaired: a path with replaced bytes would name a different folder.
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) return "";
  return out;
}

bool hand_over_to_running(const std::string& identifier, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& bus_address) {
  GError* e = nullptr;
  GDBusConnection* conn = nullptr;
  if (bus_address.empty()) {
    conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  } else {
    conn = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
  }
  if (!conn) {
    if (e) g_error_free(e);
    return false;
  }
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (auto& a : args) g_variant_builder_add(&b, "s", valid_utf8(a).c_str());
  // No auto-start: without an owner the bus answers at once and this launch becomes the instance.
  GVariant* r = g_dbus_connection_call_sync(conn, bus_name_for(identifier).c_str(), object_path_for(identifier).c_str(),
                                            bus_name_for(identifier).c_str(), "ExecuteCallback",
                                            g_variant_new("(ass)", &b, valid_utf8(cwd).c_str()), nullptr,
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &e);
  // Closed only when opened here for a given address; the session-bus connection is shared by the
  // whole process and just loses this reference.
  if (!bus_address.empty()) g_dbus_connection_close_sync(conn, nullptr, nullptr);
  g_object_unref(conn);
  if (!r) {
    if (e) g_error_free(e);
    return false;
  }
  g_variant_unref(r);
  return true;
}

}  // namespace shell::single_instance
