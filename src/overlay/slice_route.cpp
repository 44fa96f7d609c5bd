// The route the overlay pages fetch their slice of the frozen desktop by, whole or in part.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "overlay/commands.hpp"
#include "overlay/screenshot.hpp"

namespace vorn::overlay {

namespace {
// Large slices are packed in bands side by side.
Result<std::string> packed(const OverlaySlice& slice) {
  const unsigned bands = std::size_t(slice.width) * slice.height < (1u << 20)
                             ? 1u
                             : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  return pack_overlay_slice(slice, bands);
}

double query_number(const shell::SchemeRequest& req, const char* key) {
  auto it = req.query.find(key);
  if (it == req.query.end()) return std::nan("");
  char* end = nullptr;
  const double v = std::strtod(it->second.c_str(), &end);
  return end && *end == 0 ? v : std::nan("");
}

// "slice": the window's whole slice. "part": the slice under a rectangle of the page (x, y, width,
// height, in a page of viewWidth x viewHeight), headed by where it lies and the slice's size
// (four little-endian 32-bit words: x, y, width, height), for a quick editor that opens before
// the whole slice is drawn.
class OverlaySliceService final : public shell::Service {
 public:
  std::string name() const override { return "overlay"; }
  bool handle_scheme(shell::App&, const shell::SchemeRequest& req, shell::SchemeResponse& res) override {
    if (req.op != "slice" && req.op != "part") return false;
    auto fail = [&](int status, const std::string& text) {
      res.status = status;
      res.content_type = "text/plain";
      res.body = text;
      return true;
    };
    std::string head;
    Result<OverlaySlice> slice = err("");
    if (req.op == "slice") {
      slice = get_overlay_slice(req.window_label);
    } else {
      auto part = get_overlay_slice_part(
          req.window_label, PageRect{query_number(req, "x"), query_number(req, "y"), query_number(req, "width"),
                                     query_number(req, "height"), query_number(req, "viewWidth"), query_number(req, "viewHeight")});
      if (!part) return fail(404, part.error());
      for (uint32_t v : {part->x, part->y, part->slice_width, part->slice_height})
        for (int k = 0; k < 4; ++k) head.push_back(char((v >> (8 * k)) & 0xff));
      slice = std::move(part->pixels);
    }
    if (!slice) return fail(404, slice.error());
    auto body = packed(*slice);
    if (!body) return fail(500, body.error());
    res.content_type = "application/octet-stream";
    res.body = head.empty() ? std::move(body.value()) : head + body.value();
    return true;
  }
};
}  // namespace

std::unique_ptr<shell::Service> make_overlay_slice_service() { return std::make_unique<OverlaySliceService>(); }

}  // namespace vorn::overlay
