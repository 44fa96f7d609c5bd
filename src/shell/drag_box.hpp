#pragma once
// The cover's rectangle of a new region drag, drawn as the page draws it, and what a move of it
// repaints, in window pixels: the X server draws it while the page would take too long at large
// sizes.
#include <optional>
#include <string>
#include <vector>

// The look is the page's, made at build time from its table: movement beyond kDragShowBeyond
// (either axis) shows the rectangle, its border lies inside it, its white edge outside, and its
// size label kDragLabelRise above its top.
#include "drag_look.hpp"

namespace shell {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const Box&) const = default;
};

// The rectangle between the press and the pointer, clamped to the window; none until the
// pointer has left the threshold, or when nothing of it is inside.
std::optional<Box> drag_box(int press_x, int press_y, int x, int y, int width, int height);

// "W x H", the label's text.
std::string drag_size_text(const Box& box);

struct DragFrame {
  Box box;
  Box label;  // the label's own rectangle (its size comes from the font)
  bool operator==(const DragFrame&) const = default;
};

// The rectangles a change from one frame to the next repaints: what either frame's outline
// (border and edge) or label covers, and what only one of them encloses. The inside both
// share is not among them.
std::vector<Box> drag_damage(const std::optional<DragFrame>& before, const std::optional<DragFrame>& after);

}  // namespace shell
