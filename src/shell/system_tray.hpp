#pragma once

namespace shell {

// Whether an XEmbed system tray (trayer, the XFCE, LXDE and MATE panels) holds the
// "_NET_SYSTEM_TRAY_S<screen>" selection of the default screen. Main thread only.
bool xembed_tray_present();

}  // namespace shell
