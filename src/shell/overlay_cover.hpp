#pragma once
// The overlay window's cover (the frozen desktop drawn by the X server) under a page that is up
// before it has drawn the whole desktop itself.
#include "shell/shell.hpp"

namespace shell {

class WindowImpl;

// A rectangle of a window, in its pixels.
struct PagePart {
  int x = 0, y = 0, width = 0, height = 0;
};

// Main thread: the page's frame is up (see Window::reveal_content). over_cover: the page has not
// drawn the whole frozen desktop yet, only this rectangle of it (window pixels), which it covers
// with what it draws there; it shows there over the cover until a reveal without one takes the
// cover away. (A web view keeps what a clear part of its page showed before, so the rest of the
// page is not drawn.)
void reveal_page(Window& window, const PagePart* over_cover);

// Main thread: where the window's page is drawn over its cover, if it is.
const PagePart* page_over_cover(const WindowImpl& window);

}  // namespace shell
