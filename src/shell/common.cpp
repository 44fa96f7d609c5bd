/*
 * Holds the groundwork the shell's other code builds on: moving work to the main thread, reporting
 * exceptions, wording errors, finding the user's folders, and reading requests. Work posted from
 * other threads runs inside run_guarded, which turns an exception into a report through the panic
 * hook. The folder functions return an empty string when there is no usable folder. parse_request
 * feeds the text through EnvelopeParser, which builds the JSON tree and diverts long byte arrays
 * into byte_lists as it goes.
 */
#include <glib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "shell/shell.hpp"
#include "common/json_depth.hpp"

namespace shell {

namespace {
// Starts as the thread that runs static initialisation; set_main_thread_here replaces it.
std::thread::id g_main_thread = std::this_thread::get_id();
std::mutex g_panic_mutex;
PanicHook g_panic_hook;

// Guarded because an exception must not unwind through GLib's C frames. G_SOURCE_REMOVE makes the
// callback run once.
gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  run_guarded("main-loop callback", *fn);
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void set_main_thread_here() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  // GLib now owns the boxed function and frees it through free_posted, even if the source is
  // removed before it runs.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, boxed, free_posted);
}

void call_on_main(const std::function<void()>& fn) {
  // Waiting here on the main thread would block the very loop that has to run the posted call. On
  // this path an exception from fn reaches the caller; on the other it is reported and the caller
  // just continues.
  if (on_main_thread()) {
    fn();
    return;
  }
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared, because the waiter may wake and return while the main thread is still leaving the lock
  // and the notify. fn can be captured by reference, since the caller stays blocked until it has
  // finished.
  auto wait = std::make_shared<Wait>();
  post_to_main([wait, &fn] {
    run_guarded("call_on_main", fn);
    std::lock_guard lock(wait->m);
    wait->done = true;
    wait->cv.notify_all();
  });
  std::unique_lock lock(wait->m);
  // The done flag covers both a wake-up without cause and a call that finished before the wait
  // began.
  wait->cv.wait(lock, [&] { return wait->done; });
}

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(g_panic_mutex);
  // After the swap, hook holds the previous one, so the caller can put it back later.
  std::swap(hook, g_panic_hook);
  return hook;
}

void report_panic(const std::string& message) {
  PanicHook hook;
  {
    std::lock_guard lock(g_panic_mutex);
    // Copied under the lock but called outside it, so a hook may call set_panic_hook without
    // deadlocking.
    hook = g_panic_hook;
  }
  if (hook) {
    hook(message);
  } else {
    std::cerr << "thread panicked: " << message << std::endl;
  }
}

bool run_guarded(const char* where, const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    report_panic(std::string(where) + ": " + e.what());
  } catch (...) {
    report_panic(std::string(where) + ": unknown exception");
  }
  return false;
}

// ---- errors -----------------------------------------------------------------------------------
std::string not_found_error(const std::string& command) { return "Command " + command + " not found"; }
std::string argument_error(const std::string& command, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}
std::string state_error(const std::string& type_name) {
  return "state not managed for field `" + type_name + "`";
}
std::string not_allowed_error(const std::string& operation) { return operation + " not allowed"; }

// ---- folders ----------------------------------------------------------------------------------
static std::string real_or_lexical(const std::string& p) {
  // realpath follows symbolic links but needs the path to exist; otherwise "." and ".." are only
  // resolved in the text.
  if (char* r = realpath(p.c_str(), nullptr)) {
    std::string out = r;
    free(r);
    return out;
  }
  char* c = g_canonicalize_filename(p.c_str(), "/");
  std::string out = c;
  g_free(c);
  return out;
}

bool covers_home(const std::string& dir) {
  // True is the refusing answer, so an empty or relative path counts as covering the home.
  if (dir.empty() || dir[0] != '/') return true;
  std::string d = real_or_lexical(dir);
  // Tested apart, because the prefix below would become "//" and match nothing.
  if (d == "/") return true;
  auto h = home_dir();
  if (h.empty() || h[0] != '/') return false;
  std::string home = real_or_lexical(h);
  // The added slash keeps the match to whole components: /home covers /home/ann, but /home/an does
  // not.
  return home == d || home.starts_with(d + "/");
}

std::string home_dir() {
  const char* h = g_get_home_dir();
  return h ? h : "";
}
std::string config_dir() {
  const char* d = g_get_user_config_dir();
  return d ? d : "";
}
std::string data_dir() {
  const char* d = g_get_user_data_dir();
  return d ? d : "";
}
std::string app_local_data_dir(const std::string& identifier) {
  auto d = data_dir();
  // Without a data folder the result stays empty rather than becoming a path directly under the
  // root.
  return d.empty() ? "" : d + "/" + identifier;
}
// xdg-user-dirs writes HOME itself for a folder the user switched off; granting that folder would
// grant the whole home (keys, shell start-up files), so such a folder counts as not set.
static std::string special_dir(GUserDirectory which, const char* fallback) {
  auto h = home_dir();
  const char* d = g_get_user_special_dir(which);
  if (d && *d && !covers_home(d)) return d;
  // The fallback takes the same test, so a Downloads that links to the home gives an empty string.
  return h.empty() || covers_home(h + "/" + fallback) ? "" : h + "/" + fallback;
}
std::string download_dir() { return special_dir(G_USER_DIRECTORY_DOWNLOAD, "Downloads"); }
void ensure_download_dir() {
  auto d = download_dir();
  if (!d.empty()) g_mkdir_with_parents(d.c_str(), 0755);
}
std::string picture_dir() { return special_dir(G_USER_DIRECTORY_PICTURES, "Pictures"); }
std::string desktop_dir() { return special_dir(G_USER_DIRECTORY_DESKTOP, "Desktop"); }

// ---- byte lists -------------------------------------------------------------------------------
void append_byte_list(std::string& out, const uint8_t* data, std::size_t size) {
  static const auto table = [] {
    std::array<std::string, 256> t;
    for (int i = 0; i < 256; ++i) t[i] = std::to_string(i);
    return t;
  }();
  // A byte needs at most three digits and a comma, plus two brackets: 255 and 0 reserve 10
  // characters and "[255,0]" uses 7.
  out.reserve(out.size() + size * 4 + 2);
  out.push_back('[');
  for (std::size_t i = 0; i < size; ++i) {
    if (i) out.push_back(',');
    out.append(table[data[i]]);
  }
  out.push_back(']');
}

// ---- request envelope -------------------------------------------------------------------------
namespace {
// A list of 63 bytes stays in args as JSON; one of 64 goes to byte_lists.
constexpr std::size_t kMinByteList = 64;

// Builds the tree from parser events, with stack_ pointing at the containers still open. An array
// directly inside args starts in byte mode, collecting into bytes_ with no JSON value per element,
// until it closes or a non-byte turns it into a normal array. Returning false from an event stops
// the parse.
class EnvelopeParser : public nlohmann::json_sax<json> {
 public:
  json root;
  std::map<std::string, std::vector<uint8_t>> byte_lists;

  bool null() override { return value(json(nullptr)); }
  bool boolean(bool v) override { return value(json(v)); }
  bool number_integer(number_integer_t v) override {
    if (byte_mode_ && v >= 0 && v <= 255) {
      bytes_.push_back(static_cast<uint8_t>(v));
      return true;
    }
    return value(json(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (byte_mode_ && v <= 255) {
      bytes_.push_back(static_cast<uint8_t>(v));
      return true;
    }
    return value(json(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return value(json(v)); }
  bool string(string_t& v) override { return value(json(std::move(v))); }
  bool binary(binary_t& v) override { return value(json::binary(std::move(v))); }
  bool start_object(std::size_t) override {
    if (!deeper()) return false;
    json* made = place(json::object());
    // A stack of one means only the root is open, so a deeper member named "args" is not taken for
    // the arguments.
    if (stack_.size() == 1 && key_ == "args") args_ = made;
    stack_.push_back(made);
    return true;
  }
  bool end_object() override {
    --depth_;
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!deeper()) return false;
    // In {"args":{"a":[1,2],"b":{"c":[3]}}} only a is collected as bytes; c sits one level lower
    // and becomes plain JSON.
    if (!byte_mode_ && args_ && !stack_.empty() && stack_.back() == args_) {
      byte_mode_ = true;
      byte_key_ = key_;
      bytes_.clear();
      return true;
    }
    // An array nested in a byte list also lands here, and place ends byte mode first.
    stack_.push_back(place(json::array()));
    return true;
  }
  bool end_array() override {
    --depth_;
    // Byte mode put nothing on stack_, so this path must not pop it.
    if (byte_mode_) {
      byte_mode_ = false;
      if (bytes_.size() >= kMinByteList) {
        byte_lists[byte_key_] = std::move(bytes_);
      } else {
        (*args_)[byte_key_] = json(bytes_);
      }
      bytes_ = {};
      return true;
    }
    stack_.pop_back();
    return true;
  }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }
  std::string error;

 private:
  bool deeper() {
    // Counts objects and arrays alike before they are stored, which bounds the depth of later
    // recursive walks over the tree.
    if (++depth_ <= vorn::kMaxJsonDepth) return true;
    error = vorn::json_too_deep_error();
    return false;
  }

  // A value that is not a byte ends byte mode: the bytes seen so far become a normal array.
  void leave_byte_mode() {
    byte_mode_ = false;
    json arr = json::array();
    for (auto b : bytes_) arr.push_back(b);
    bytes_.clear();
    // For [1,2,"x"], the array [1,2] is stored under its key and opened on the stack, so "x" is
    // appended to it and end_array pops it as usual.
    json& slot = (*args_)[byte_key_] = std::move(arr);
    stack_.push_back(&slot);
  }
  json* place(json v) {
    if (byte_mode_) leave_byte_mode();
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      // Growing an array may move its elements, but by then their pointers have left stack_, as an
      // element must close before the next one arrives.
      return &top->back();
    }
    return &((*top)[key_] = std::move(v));
  }
  bool value(json v) {
    place(std::move(v));
    return true;
  }

  std::vector<json*> stack_;
  std::size_t depth_ = 0;
  std::string key_;
  json* args_ = nullptr;
  bool byte_mode_ = false;
  std::string byte_key_;
  std::vector<uint8_t> bytes_;
};
}  // namespace

// Fills in name, args and byte_lists; the caller sets the window label and responder. Missing or
// null args become an empty object, while another non-object value is an error.
vorn::Result<Request> parse_request(std::string_view text) {
  EnvelopeParser parser;
  bool ok = json::sax_parse(text.begin(), text.end(), &parser);
  if (!ok) return vorn::err("invalid request: " + parser.error);
  Request req;
  if (!parser.root.is_object() || !parser.root.contains("name") || !parser.root["name"].is_string())
    return vorn::err("invalid request: missing command name");
  req.name = parser.root["name"].get<std::string>();
  if (parser.root.contains("args") && parser.root["args"].is_object()) {
    req.args = std::move(parser.root["args"]);
  } else if (parser.root.contains("args") && !parser.root["args"].is_null()) {
    return vorn::err("invalid request: args must be an object");
  } else {
    req.args = json::object();
  }
  req.byte_lists = std::move(parser.byte_lists);
  return req;
}

}  // namespace shell
