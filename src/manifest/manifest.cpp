/*
 * Fills in the manifest the shell is built from: the main window, the content policy, the update
 * settings, the permissions and the file and URL scopes. build_application_manifest() combines the
 * constants here with build settings, and compilation stops if the update endpoint or key is not
 * defined. Permissions are the product of two lists: the operations in kGrants are given to the
 * windows in kLabels.
 */
#include "manifest/manifest.hpp"

#ifdef VORN_UPDATE_PUBKEY_HEADER
#include VORN_UPDATE_PUBKEY_HEADER
#endif
#if !defined(VORN_UPDATE_ENDPOINT) || !defined(VORN_UPDATE_PUBKEY)
#error "the update endpoint and public key are build settings (VORN_UPDATE_HOST, VORN_UPDATE_PUBKEY)"
#endif

namespace vorn {

namespace {

// Without the include file the array is a single zero byte, which keeps it valid C++; the size
// test in build_application_manifest() then leaves default_icon_rgba untouched.
const uint8_t kDefaultIcon[] = {
#if __has_include("../../manifest/default_icon.inc")
#include "../../manifest/default_icon.inc"
#else
    0
#endif
};

// The ten window labels that receive the grants below. A window with another label, such as
// "overlay-8", gets nothing from this table.
const std::vector<std::string> kLabels = {"main",      "overlay",   "overlay-0", "overlay-1", "overlay-2",
                                          "overlay-3", "overlay-4", "overlay-5", "overlay-6", "overlay-7"};

// The shell operations the pages may call, by service.
const std::vector<std::pair<std::string, std::vector<std::string>>> kGrants = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
             "shell_version", "version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"clipboard", {"write_image", "write_text"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs", {"exists", "mkdir", "open", "read_dir", "read_file", "remove", "stat", "write", "write_file"}},
    {"global-shortcut", {"is_registered", "register", "register_all", "unregister", "unregister_all"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
                "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
                "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize",
                "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                "scene_identifier", "set_focus", "show", "theme", "title", "toggle_maximize", "unminimize"}},
};

}  // namespace

shell::Manifest build_application_manifest(const shell::AssetTable& assets) {
  shell::Manifest m;
  m.product_name = kProductName;
  m.version = kVersion;
  m.identifier = kIdentifier;
  shell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Vorn Screenshot";
  main.width = 1200;
  main.height = 800;
  main.resizable = true;
  main.decorations = true;
  main.visible = true;
  main.focus = true;
  main.zoom_hotkeys = false;
  // A copy goes into the list, so the window's settings must be made before this line.
  m.windows.push_back(main);
  // Inline styles are accepted and inline scripts are not: 'unsafe-inline' stands only under
  // style-src.
  m.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' asset: http://asset.localhost data: blob:; font-src 'self'; "
      "connect-src 'self' ipc: http://ipc.localhost;";
  // Only the address is kept, so the table must outlive the manifest's use of it.
  m.assets = &assets;
  // 32 by 32 pixels at 4 bytes each is 4096 bytes; an array of another size is ignored.
  if (sizeof(kDefaultIcon) == 32 * 32 * 4) m.default_icon_rgba.assign(kDefaultIcon, kDefaultIcon + sizeof(kDefaultIcon));
  m.updater = {{"endpoints", {VORN_UPDATE_ENDPOINT}}, {"pubkey", VORN_UPDATE_PUBKEY}};
#ifdef VORN_UPDATE_CA_FILE
  // The key is present only in builds that define the setting.
  m.updater["caFile"] = VORN_UPDATE_CA_FILE;
#endif
  // One entry per operation, keyed "service|operation": {"process", {"restart"}} becomes
  // "process|restart" with the list of ten labels. An operation left out of kGrants gets no entry.
  for (auto& [svc, ops] : kGrants)
    for (auto& op : ops) m.permissions[svc + "|" + op] = kLabels;
  m.fs_scope = {"$DOWNLOAD/**", "$PICTURE/**", "$DESKTOP/**", "$TEMP/vorn-screenshot-captures/**",
                "$APPLOCALDATA/**", "$HOME/VornScreenshot/**"};
  m.url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return m;
}

}  // namespace vorn
