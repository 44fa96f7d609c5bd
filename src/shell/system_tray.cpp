/*
 * Asks the X server who owns the default screen's tray selection, screen 0 giving
 * "_NET_SYSTEM_TRAY_S0"; with no display, or one that is not X11, the answer is false.
 */
#include <gdk/gdkx.h>

#include <string>

#include "shell/system_tray.hpp"

namespace shell {

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  return XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, name.c_str())) != None;
}

}  // namespace shell
