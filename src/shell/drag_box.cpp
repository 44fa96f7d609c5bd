/*
 * Works out the geometry of a region drag in whole pixels. A press and a pointer give a clamped
 * rectangle, and two successive frames give the areas to repaint, with empty ones dropped as they
 * are added. Those areas may overlap, so a caller has to treat them as a union.
 */
#include "shell/drag_box.hpp"

#include <algorithm>
#include <cstdlib>

namespace shell {

std::optional<Box> drag_box(int press_x, int press_y, int x, int y, int width, int height) {
  if (std::abs(x - press_x) <= kDragShowBeyond && std::abs(y - press_y) <= kDragShowBeyond) return std::nullopt;
  const int left = std::max(std::min(press_x, x), 0);
  const int top = std::max(std::min(press_y, y), 0);
  const int right = std::min(std::max(press_x, x), width);
  const int bottom = std::min(std::max(press_y, y), height);
  // A straight drag has no area: press (10, 40) and pointer (90, 40) give top == bottom, so no
  // box.
  if (left >= right || top >= bottom) return std::nullopt;
  return Box{left, top, right - left, bottom - top};
}

std::string drag_size_text(const Box& box) {
  return std::to_string(box.width) + " x " + std::to_string(box.height);
}

namespace {

Box outer(const Box& b) {
  return {b.x - kDragEdge, b.y - kDragEdge, b.width + 2 * kDragEdge, b.height + 2 * kDragEdge};
}

void add(std::vector<Box>& out, Box b) {
  if (!b.empty()) out.push_back(b);
}

// a without b, as up to four bands.
void subtract(std::vector<Box>& out, const Box& a, const Box& b) {
  const int l = std::max(a.x, b.x), t = std::max(a.y, b.y);
  const int r = std::min(a.x + a.width, b.x + b.width), btm = std::min(a.y + a.height, b.y + b.height);
  if (l >= r || t >= btm) return add(out, a);
  // With a = 0,0 10x10 and b = 4,4 10x10, the bands are 10x4 on top and 4x6 at the left; the other
  // two are empty.
  add(out, {a.x, a.y, a.width, t - a.y});
  add(out, {a.x, btm, a.width, a.y + a.height - btm});
  add(out, {a.x, t, l - a.x, btm - t});
  add(out, {r, t, a.x + a.width - r, btm - t});
}

void ring(std::vector<Box>& out, const Box& b) {
  const Box o = outer(b);
  const int w = kDragEdge + kDragBorder;
  // Too small to leave an inside: the side bands would overlap, so the whole is taken.
  if (o.width <= 2 * w || o.height <= 2 * w) return add(out, o);
  add(out, {o.x, o.y, o.width, w});
  add(out, {o.x, o.y + o.height - w, o.width, w});
  add(out, {o.x, o.y + w, w, o.height - 2 * w});
  add(out, {o.x + o.width - w, o.y + w, w, o.height - 2 * w});
}

}  // namespace

std::vector<Box> drag_damage(const std::optional<DragFrame>& before, const std::optional<DragFrame>& after) {
  std::vector<Box> out;
  if (before == after) return out;
  if (!before || !after) {
    const DragFrame& f = before ? *before : *after;
    add(out, outer(f.box));
    add(out, f.label);
    return out;
  }
  if (before->box != after->box) {
    subtract(out, outer(before->box), outer(after->box));
    subtract(out, outer(after->box), outer(before->box));
    ring(out, before->box);
    ring(out, after->box);
  }
  add(out, before->label);
  add(out, after->label);
  return out;
}

}  // namespace shell
