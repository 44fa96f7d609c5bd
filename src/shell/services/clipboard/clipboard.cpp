/*
 * Page requests enter through handle and raw POST bodies through handle_scheme; both end in
 * write_text or write_image_rgba. Those two hop to the main thread with call_on_main, where GTK
 * may be touched, and carry the outcome back in a local status. A page's write_image is first
 * handed to a spawned task, since decoding would hold up the main loop, while handle_scheme
 * decodes on the thread that called it.
 */
#include "shell/services/clipboard/clipboard.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstring>

#include "platform/image/image.hpp"
#include "shell/services/image/image.hpp"

namespace shell::clipboard {

namespace img = vorn::platform::image;

namespace {

// The returned clipboard belongs to GTK and must not be unreferenced. Null means there is no
// default display, which both writers turn into an error.
GtkClipboard* desktop_clipboard() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return nullptr;
  return gtk_clipboard_get_for_display(d, GDK_SELECTION_CLIPBOARD);
}

// Has the two-argument shape GdkPixbuf wants for its destroy callback. It must stay g_free,
// because the pixels come from g_try_malloc.
void free_pixels(guchar* pixels, gpointer) { g_free(pixels); }

}  // namespace

vorn::Status ClipboardService::write_text(const std::string& text) {
  vorn::Status st;
  // The lambda fills st through a reference, so this relies on call_on_main returning only after
  // the lambda has run.
  call_on_main([&] {
    GtkClipboard* cb = desktop_clipboard();
    if (!cb) {
      st = vorn::err("No display available for the clipboard");
      return;
    }
    gtk_clipboard_set_text(cb, text.data(), gint(text.size()));
    // A null target list offers every format to the clipboard manager, so the text can outlive
    // this program.
    gtk_clipboard_set_can_store(cb, nullptr, 0);
  });
  return st;
}

vorn::Status ClipboardService::write_image_rgba(const uint8_t* rgba, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return vorn::err("The image is empty");
  auto size = img::checked_byte_size(width, height);
  if (!size) return vorn::err(size.error());
  // GdkPixbuf takes width, height and row stride as int. The widest row allowed is 536870911
  // pixels, whose stride of 2147483644 bytes still fits; one pixel more would overflow.
  if (width > uint32_t(G_MAXINT / 4) || height > uint32_t(G_MAXINT)) return vorn::err("The image is too large");
  guchar* copy = static_cast<guchar*>(g_try_malloc(*size));
  if (!copy) return vorn::err("Out of memory for the clipboard image");
  // GdkPixbuf does not copy its data and the clipboard keeps the image after this call returns, so
  // the caller's buffer cannot be lent to it.
  std::memcpy(copy, rgba, *size);
  vorn::Status st;
  call_on_main([&] {
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(copy, GDK_COLORSPACE_RGB, TRUE, 8, int(width), int(height),
                                             int(width * 4), free_pixels, nullptr);
    if (!pb) {
      // Without a pixbuf nothing owns the copy, so it is freed by hand. Once the pixbuf exists,
      // dropping its last reference frees the pixels through free_pixels.
      g_free(copy);
      st = vorn::err("Failed to create the clipboard image");
      return;
    }
    GtkClipboard* cb = desktop_clipboard();
    if (!cb) {
      g_object_unref(pb);
      st = vorn::err("No display available for the clipboard");
      return;
    }
    gtk_clipboard_set_image(cb, pb);
    gtk_clipboard_set_can_store(cb, nullptr, 0);
    // The clipboard holds its own reference by now; this gives up only ours.
    g_object_unref(pb);
  });
  return st;
}

// Returns false only for an operation it does not know. A wrong method or a failed write still
// counts as handled and is reported through the status and body.
bool ClipboardService::handle_scheme(App& app, const SchemeRequest& req, SchemeResponse& res) {
  (void)app;
  if (req.op != "write_image") return false;
  res.content_type = "text/plain";
  if (req.method != "POST") {
    res.status = 405;
    res.body = "write_image takes the image as a POST body";
    return true;
  }
  auto image = img::decode_rgba(std::span(reinterpret_cast<const uint8_t*>(req.body.data()), req.body.size()),
                                kMaxPageImagePixels);
  auto st = image ? write_image_rgba(image->pixels.data(), image->width, image->height) : vorn::Status(vorn::err(image.error()));
  if (!st) {
    res.status = 500;
    res.body = st.error();
  }
  return true;
}

// True means the request has been answered or passed to a task that will answer it; false leaves
// the responder untouched.
bool ClipboardService::handle(App& app, const std::string& op, Request& req) {
  if (op == "write_text") {
    auto it = req.args.find("text");
    if (it == req.args.end() || !it->is_string()) {
      req.responder.reject(argument_error("plugin:clipboard|write_text", "text", "missing required key text"));
      return true;
    }
    auto st = write_text(it->get<std::string>());
    if (st) req.responder.resolve(nullptr);
    else req.responder.reject(st.error());
    return true;
  }
  if (op == "write_image") {
    // Decoding and handing over a large image take long: not on the main loop (the clipboard
    // itself is still set there).
    auto moved = std::make_shared<Request>();
    moved->name = req.name;
    moved->args = req.args;
    // The byte lists can be large, so they are moved and not copied; the caller's request no
    // longer holds them afterwards.
    moved->byte_lists = std::move(req.byte_lists);
    moved->window_label = req.window_label;
    moved->responder = req.responder;
    // The task shares ownership of the copied request, but refers to this service and the app
    // directly, so both must outlive it.
    app.spawn([this, &app, moved] { write_image_request(app, *moved); });
    return true;
  }
  return false;
}

// Tries the accepted forms in a fixed order: handle number, raw byte list, JSON array, then object
// with rgba. Each way out answers the responder once.
void ClipboardService::write_image_request(App& app, Request& req) {
  {
    // Starts as an error, so an argument that fits none of the forms is rejected with this text.
    vorn::Result<img::Image> image = vorn::err("missing required key image");
    auto bl = req.byte_lists.find("image");
    auto it = req.args.find("image");
    if (it != req.args.end() && it->is_number_unsigned()) {
      // A handle made by the image service: its pixels are written as they are kept.
      auto kept = it->get<uint64_t>() <= UINT32_MAX ? image::find(app, uint32_t(it->get<uint64_t>())) : nullptr;
      if (!kept) {
        req.responder.reject("resource id is invalid");
        return;
      }
      auto st = write_image_rgba(kept->pixels.data(), kept->width, kept->height);
      if (st) req.responder.resolve(nullptr);
      else req.responder.reject(st.error());
      return;
    }
    if (bl != req.byte_lists.end()) {
      image = img::decode_rgba(bl->second, kMaxPageImagePixels);
    } else if (it != req.args.end() && it->is_array()) {
      std::vector<uint8_t> bytes;
      for (auto& v : *it) {
        // Negative numbers, fractions and values above 255 reject the whole request, so nothing is
        // cut down to a byte silently.
        if (!v.is_number_unsigned() || v.get<uint64_t>() > 255) {
          req.responder.reject(argument_error("plugin:clipboard|write_image", "image", "expected a list of bytes"));
          return;
        }
        bytes.push_back(uint8_t(v.get<uint64_t>()));
      }
      image = img::decode_rgba(bytes, kMaxPageImagePixels);
    } else if (it != req.args.end() && it->is_object() && it->contains("rgba")) {
      auto& o = *it;
      std::vector<uint8_t> rgba;
      try {
        // at() and get() throw on a missing key or a wrong type; the catch turns that into an
        // ordinary rejection.
        rgba = o.at("rgba").get<std::vector<uint8_t>>();
        image = img::from_rgba(o.at("width").get<uint32_t>(), o.at("height").get<uint32_t>(), rgba);
      } catch (const std::exception& e) {
        image = vorn::err(std::string("invalid image: ") + e.what());
      }
    }
    if (!image) {
      req.responder.reject(image.error());
      return;
    }
    auto st = write_image_rgba(image->pixels.data(), image->width, image->height);
    if (st) req.responder.resolve(nullptr);
    else req.responder.reject(st.error());
  }
}

vorn::Result<ClipboardService*> service_of(App& app) {
  auto* s = app.service_as<ClipboardService>("clipboard");
  if (!s) return vorn::err("the clipboard service is not registered");
  return s;
}

}  // namespace shell::clipboard

namespace vorn {
std::unique_ptr<shell::Service> make_clipboard_service() { return std::make_unique<shell::clipboard::ClipboardService>(); }
}  // namespace vorn
