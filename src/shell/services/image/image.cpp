/*
 * Turns encoded image bytes into a decoded image held in the resources table, and answers the
 * number it is held under. The page reaches this by two routes that both end in from_bytes: an
 * operation, which decodes in a spawned task and answers through the responder, and a scheme POST,
 * which decodes before it returns. Native code gets the image back by passing that number to find.
 */
#include "shell/services/image/image.hpp"

#include "shell/services/resources/resources.hpp"

namespace shell::image {

namespace img = vorn::platform::image;

vorn::Result<uint32_t> from_bytes(App& app, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return vorn::err("the image bytes are empty");
  auto decoded = img::decode_rgba(bytes, kMaxPageImagePixels);
  if (!decoded) return vorn::err("Failed to load image from memory: " + decoded.error());
  // Read before the move below empties the result. The table's byte bound counts the decoded
  // pixels, not the encoded input.
  uint64_t size = decoded->pixels.size();
  auto rid = resources::table(app)->add_bounded(std::make_shared<const Image>(std::move(decoded.value())), size);
  if (!rid) return vorn::err("Failed to load image from memory: " + rid.error());
  return rid;
}

// Must ask for const Image, the exact type stored above: the table's any_cast would give null for
// plain Image.
std::shared_ptr<const Image> find(App& app, uint32_t rid) { return resources::table(app)->get<const Image>(rid); }

namespace {

class ImageService final : public Service {
 public:
  std::string name() const override { return "image"; }

  bool handle(App& app, const std::string& op, Request& req) override {
    if (op != "from_bytes") return false;
    auto bl = req.byte_lists.find("bytes");
    std::vector<uint8_t> small;
    if (bl == req.byte_lists.end()) {
      // Short lists stay in the arguments (the parser moves out only long ones).
      auto it = req.args.find("bytes");
      if (it == req.args.end() || !it->is_array()) {
        req.responder.reject(argument_error("plugin:image|from_bytes", "bytes", "expected a list of bytes"));
        return true;
      }
      for (auto& v : *it) {
        // Negative and fractional numbers fail the unsigned test. 255 passes and 256 is refused;
        // without the bound the cast would turn 256 into 0.
        if (!v.is_number_unsigned() || v.get<uint64_t>() > 255) {
          req.responder.reject(argument_error("plugin:image|from_bytes", "bytes", "expected a list of bytes"));
          return true;
        }
        small.push_back(uint8_t(v.get<uint64_t>()));
      }
    }
    // Decoding a large image takes long: not on the main loop.
    auto bytes = std::make_shared<std::vector<uint8_t>>(bl != req.byte_lists.end() ? std::move(bl->second) : std::move(small));
    // The task may run after this call has returned, so it owns the bytes and a copy of the
    // responder, and borrows only the app.
    App* a = &app;
    app.spawn([a, bytes, responder = req.responder] {
      auto rid = from_bytes(*a, *bytes);
      if (rid) responder.resolve(*rid);
      else responder.reject(rid.error());
    });
    return true;
  }

  bool handle_scheme(App& app, const SchemeRequest& req, SchemeResponse& res) override {
    if (req.op != "from_bytes") return false;
    if (req.method != "POST") {
      res.status = 405;
      res.content_type = "text/plain";
      res.body = "from_bytes takes the image as a POST body";
      return true;
    }
    // Views the body without copying, which works because decoding ends before this returns. An
    // empty body becomes a 400 through from_bytes.
    auto rid = from_bytes(app, std::span(reinterpret_cast<const uint8_t*>(req.body.data()), req.body.size()));
    if (!rid) {
      res.status = 400;
      res.content_type = "text/plain";
      res.body = rid.error();
      return true;
    }
    res.content_type = "application/json";
    res.body = std::to_string(*rid);
    return true;
  }
};

}  // namespace
}  // namespace shell::image

namespace vorn {
std::unique_ptr<shell::Service> make_image_service() { return std::make_unique<shell::image::ImageService>(); }
}  // namespace vorn
