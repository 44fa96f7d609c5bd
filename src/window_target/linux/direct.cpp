// The X server route: the same text the tools print, built from one set of pipelined requests
// per window instead of one process per window.
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "capture/commands.hpp"
#include "window_target/linux/caches.hpp"
#include "window_target/linux/x11.hpp"

namespace vorn::window_target::linux {

namespace {

// xcb allocates replies with malloc, so they need free, not delete. An empty pointer means error,
// lost connection or timeout.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

using Clock = std::chrono::steady_clock;

// Deeper levels hold nothing a pointer can pick, and every level costs a round trip.
constexpr int kMostTreeDepth = 32;
// Counts the whole tree, top window included, which bounds memory and requests for very wide
// trees.
constexpr size_t kMostTreeNodes = 4096;

// Requests already sent. xcb keeps an unread reply until the connection closes, so each one asked
// for should be taken even when its value is not needed.
struct Names {
  xcb_get_property_cookie_t net_name, name, klass;
};

// Answers the known xprop and xwininfo calls over one X connection, opened at first use and kept
// between calls; other calls go to run_x11_tool. Lock order is memo_mu_, then mu_. The outer calls
// set deadline_ and clear timed_out_ before the first request, since every take() in the call
// shares that one time limit.
class DirectTools final : public X11Tools {
 public:
  ~DirectTools() override { close(); }

  std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args) override {
    const std::lock_guard memo_lock(memo_mu_);
    if (program == "xwininfo" && args.size() == 2 && args[0] == "-id") {
      // The key is the id as window_id_text writes it; another spelling just misses and is queried
      // afresh.
      auto it = memo_.find(args[1]);
      if (it != memo_.end()) {
        auto out = std::move(it->second);
        // Erased even when too old, in which case a fresh query follows. A stored empty result is
        // also an answer: the window could not be read during the prefetch.
        memo_.erase(it);
        if (Clock::now() - memo_stamp_ <= kWindowCacheLife) return out;
      }
    }
    return run_unmemoised(program, args);
  }

  void prefetch_info(const std::vector<uint32_t>& ids) override {
    const std::lock_guard memo_lock(memo_mu_);
    // Dropped before connecting, so a failed connection leaves no records from an earlier batch.
    memo_.clear();
    std::lock_guard lock(mu_);
    deadline_ = Clock::now() + kToolTimeLimit;
    timed_out_ = false;
    if (!connect()) return;
    std::vector<InfoAsk> asks;
    asks.reserve(ids.size());
    // All requests are queued before any reply is read, so the batch costs about one round trip
    // and not one per window.
    for (uint32_t id : ids) asks.push_back(ask_info(id));
    for (size_t i = 0; i < ids.size(); ++i) memo_[window_id_text(ids[i])] = take_info(ids[i], asks[i]);
    memo_stamp_ = Clock::now();
    // After a timeout the remaining records are empty and would look like vanished windows, so the
    // whole batch is discarded and later calls query again.
    if (timed_out_) {
      memo_.clear();
      close();
    } else if (xcb_connection_has_error(c_)) {
      memo_.clear();
      close();
    }
  }

 private:
  std::optional<std::string> run_unmemoised(const std::string& program, const std::vector<std::string>& args) {
    {
      // The inner scope releases mu_ before the external tool is started below.
      std::lock_guard lock(mu_);
      // A server that stops answering gets the tool route's limit, then counts as no tools.
      deadline_ = Clock::now() + kToolTimeLimit;
      timed_out_ = false;
      if (connect()) {
        std::optional<std::string> out;
        // Separates a known call without a result, which returns empty, from an unknown call,
        // which goes on to the tool.
        bool served = true;
        if (program == "xprop" && args.size() == 2 && args[0] == "-root" && args[1] == "_NET_CLIENT_LIST_STACKING")
          out = stacking();
        else if (program == "xwininfo" && (args.size() == 2 || (args.size() == 3 && args[2] == "-tree")) &&
                 args[0] == "-id") {
          auto id = parse_hex_id(args[1]);
          if (!id) return std::nullopt;
          out = args.size() == 2 ? info(*id) : tree(*id);
        } else {
          served = false;
        }
        // Returns without trying the tool, which would face the same silent server. This also
        // covers a timeout inside connect(): closing throws away atoms left at XCB_ATOM_NONE, and
        // the next connection asks for them again.
        if (timed_out_) {
          close();
          return std::nullopt;
        }
        if (xcb_connection_has_error(c_)) close();
        if (served) return out;
      }
    }
    return run_x11_tool(program, args);
  }

  // The reply to one request, waited for no later than the call's deadline; nothing on an error,
  // and nothing for every later request of the call once the deadline has passed.
  template <typename T>
  Reply<T> take(unsigned int sequence) {
    void* r = nullptr;
    xcb_generic_error_t* e = nullptr;
    if (!timed_out_) {
      // Requests may still sit in xcb's output buffer; without the flush the wait could be for a
      // reply to something never sent.
      xcb_flush(c_);
      while (!xcb_poll_for_reply(c_, sequence, &r, &e)) {
        if (xcb_connection_has_error(c_)) break;
        // Rounded up, so 0.4 ms left still waits 1 ms; rounding down would give 0 and time out
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        if (left <= 0) {
          timed_out_ = true;
          break;
        }
        // The result of poll is not needed: data, timeout or a signal all lead back to the loop,
        // which checks reply, connection and deadline again.
        pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
        ::poll(&p, 1, int(left));
      }
    }
    // The error's details are dropped; callers see only an empty reply.
    std::free(e);
    return Reply<T>(static_cast<T*>(r), &std::free);
  }

  bool connect() {
    if (c_) return true;
    int screen = 0;
    c_ = xcb_connect(nullptr, &screen);
    // xcb_connect returns an object even on failure, and that object must be disconnected too,
    // hence close() here.
    if (xcb_connection_has_error(c_)) {
      close();
      return false;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    // Moves to the default screen that xcb_connect picked from the display name; its root is the
    // origin for absolute positions.
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
    const char* names[] = {"_NET_CLIENT_LIST_STACKING", "_NET_WM_NAME", "UTF8_STRING"};
    xcb_intern_atom_cookie_t ck[3];
    // All three names are asked for before the first reply is taken, to save round trips. A failed
    // one stays XCB_ATOM_NONE.
    for (int i = 0; i < 3; ++i) ck[i] = xcb_intern_atom(c_, 0, uint16_t(std::strlen(names[i])), names[i]);
    xcb_atom_t* out[] = {&stacking_atom_, &net_name_atom_, &utf8_atom_};
    for (int i = 0; i < 3; ++i) {
      auto r = take<xcb_intern_atom_reply_t>(ck[i].sequence);
      *out[i] = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    return true;
  }

  void close() {
    if (c_) xcb_disconnect(c_);
    c_ = nullptr;
  }

  std::optional<std::string> stacking() {
    // The length is in 4-byte units, so this allows 1,048,576 window ids.
    auto r = take<xcb_get_property_reply_t>(
        xcb_get_property(c_, 0, root_, stacking_atom_, XCB_ATOM_WINDOW, 0, 1u << 20).sequence);
    if (!r) return std::nullopt;
    if (r->type == XCB_ATOM_NONE || r->format != 32) return std::string("_NET_CLIENT_LIST_STACKING:  not found.\n");
    auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    // The value length is in bytes: 12 bytes are 3 ids.
    const int n = xcb_get_property_value_length(r.get()) / 4;
    std::string out = "_NET_CLIENT_LIST_STACKING(WINDOW): window id #";
    for (int i = 0; i < n; ++i) out += (i ? ", " : " ") + window_id_text(v[i]);
    return out + "\n";
  }

  // Lengths are in 4-byte units: 64 KiB for each title, 16 KiB for the class. Without with_class
  // the third cookie is a zero placeholder and must not be given to take_class.
  Names ask_names(xcb_window_t w, bool with_class) {
    return {xcb_get_property(c_, 0, w, net_name_atom_, utf8_atom_, 0, 1u << 14),
            xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 14),
            with_class ? xcb_get_property(c_, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1u << 12)
                       : xcb_get_property_cookie_t{0}};
  }

  // Titles are other programs' data: line breaks inside one would split the tool's lines.
  static std::string one_line(std::string s) {
    for (char& ch : s)
      if (ch == '\n' || ch == '\r') ch = ' ';
    return s;
  }

  // Latin-1 bytes equal their code points, so those from 0x80 up need two UTF-8 bytes: 0xE9
  // becomes 0xC3 0xA9.
  static std::string latin1_to_utf8(const std::string& s) {
    std::string out;
    for (unsigned char ch : s) {
      if (ch < 0x80) {
        out += char(ch);
      } else {
        out += char(0xC0 | (ch >> 6));
        out += char(0x80 | (ch & 0x3F));
      }
    }
    return out;
  }

  static std::string value_text(const xcb_get_property_reply_t* r) {
    return std::string(static_cast<const char*>(xcb_get_property_value(r)), size_t(xcb_get_property_value_length(r)));
  }

  // " \"name\"" or " (has no name)", as the tools write it.
  std::string take_name(const Names& n) {
    // Both replies are taken before choosing, so neither stays queued. _NET_WM_NAME wins when it
    // is UTF-8; otherwise WM_NAME is read as Latin-1 if its type is STRING and as UTF-8 with bad
    // bytes replaced for other types.
    auto net = take<xcb_get_property_reply_t>(n.net_name.sequence);
    auto plain = take<xcb_get_property_reply_t>(n.name.sequence);
    std::optional<std::string> name;
    if (net && net->type == utf8_atom_ && net->format == 8) name = capture::lossy_utf8(value_text(net.get()));
    else if (plain && plain->type == XCB_ATOM_STRING && plain->format == 8) name = latin1_to_utf8(value_text(plain.get()));
    else if (plain && plain->type != XCB_ATOM_NONE && plain->format == 8) name = capture::lossy_utf8(value_text(plain.get()));
    if (!name) return " (has no name)";
    return " \"" + one_line(*name) + "\"";
  }

  std::string take_class(const Names& n) {
    auto r = take<xcb_get_property_reply_t>(n.klass.sequence);
    if (!r || r->type == XCB_ATOM_NONE || r->format != 8) return "()";
    std::string v = value_text(r.get());
    std::string out = "(";
    size_t start = 0;
    bool first = true;
    // WM_CLASS is a run of NUL-terminated strings: term, NUL, Term, NUL gives ("term" "Term"). The
    // end moves past each NUL, so the last one adds no empty entry, and a missing final NUL is
    // accepted.
    while (start < v.size()) {
      size_t end = v.find('\0', start);
      if (end == std::string::npos) end = v.size();
      out += (first ? "\"" : " \"") + one_line(capture::lossy_utf8(v.substr(start, end - start))) + "\"";
      first = false;
      start = end + 1;
    }
    return out + ")";
  }

  struct InfoAsk {
    xcb_get_geometry_cookie_t geo;
    xcb_translate_coordinates_cookie_t pos;
    Names names;
  };

  // Only sends; take_info must follow on the same connection. Translating the point 0,0 gives the
  // window's origin in root coordinates.
  InfoAsk ask_info(uint32_t id) {
    return {xcb_get_geometry(c_, id), xcb_translate_coordinates(c_, id, root_, 0, 0), ask_names(id, false)};
  }

  std::optional<std::string> info(uint32_t id) { return take_info(id, ask_info(id)); }

  std::optional<std::string> take_info(uint32_t id, const InfoAsk& ask) {
    auto geo = take<xcb_get_geometry_reply_t>(ask.geo.sequence);
    auto pos = take<xcb_translate_coordinates_reply_t>(ask.pos.sequence);
    // Taken before the check below so the title replies are consumed even when the window is gone.
    std::string name = take_name(ask.names);
    if (!geo || !pos) return std::nullopt;
    const int bw = geo->border_width;
    std::string out = "\nxwininfo: Window id: " + window_id_text(id) + name + "\n\n";
    // The translated origin lies inside the border, so the border is subtracted: 105 with a border
    // of 5 gives 100.
    out += "  Absolute upper-left X:  " + std::to_string(pos->dst_x - bw) + "\n";
    out += "  Absolute upper-left Y:  " + std::to_string(pos->dst_y - bw) + "\n";
    out += "  Relative upper-left X:  " + std::to_string(geo->x) + "\n";
    out += "  Relative upper-left Y:  " + std::to_string(geo->y) + "\n";
    out += "  Width: " + std::to_string(geo->width) + "\n";
    out += "  Height: " + std::to_string(geo->height) + "\n";
    out += "  Depth: " + std::to_string(geo->depth) + "\n";
    out += "  Border width: " + std::to_string(bw) + "\n\n";
    return out;
  }

  // Children are indexes into the node vector because pointers would break when it grows.
  struct Node {
    xcb_window_t id;
    int depth;
    std::vector<size_t> children;
    std::string line;
  };

  // Walks the tree a level at a time (one round trip set per level) and prints it depth first.
  std::optional<std::string> tree(uint32_t id) {
    std::vector<Node> nodes{{id, 0, {}, {}}};
    Names top_names = ask_names(id, false);
    std::vector<size_t> level{0};
    bool ok = true;
    // All nodes of a level share one depth, so checking the first is enough.
    while (!level.empty() && nodes[level[0]].depth < kMostTreeDepth && nodes.size() < kMostTreeNodes) {
      std::vector<xcb_query_tree_cookie_t> qs;
      for (size_t i : level) qs.push_back(xcb_query_tree(c_, nodes[i].id));
      std::vector<size_t> next;
      for (size_t k = 0; k < level.size(); ++k) {
        auto r = take<xcb_query_tree_reply_t>(qs[k].sequence);
        if (!r) {
          // Only a failure on the top window fails the call; a child that cannot be queried is
          // just left without children.
          if (level[k] == 0) ok = false;
          continue;
        }
        const xcb_window_t* kids = xcb_query_tree_children(r.get());
        const int n = xcb_query_tree_children_length(r.get());
        // Bottom-most child last, as the tool lists them.
        for (int j = n - 1; j >= 0 && nodes.size() < kMostTreeNodes; --j) {
          // nodes.size() is the index the new node is about to get, so both lists must take it
          // before the node is added.
          nodes[level[k]].children.push_back(nodes.size());
          next.push_back(nodes.size());
          nodes.push_back({kids[j], nodes[level[k]].depth + 1, {}, {}});
        }
      }
      struct Ask {
        xcb_get_geometry_cookie_t geo;
        xcb_translate_coordinates_cookie_t pos;
        Names names;
      };
      std::vector<Ask> asks;
      for (size_t i : next)
        asks.push_back({xcb_get_geometry(c_, nodes[i].id), xcb_translate_coordinates(c_, nodes[i].id, root_, 0, 0),
                        ask_names(nodes[i].id, true)});
      for (size_t k = 0; k < next.size(); ++k) {
        // This reference is safe because no node is added in this loop.
        Node& node = nodes[next[k]];
        auto geo = take<xcb_get_geometry_reply_t>(asks[k].geo.sequence);
        auto pos = take<xcb_translate_coordinates_reply_t>(asks[k].pos.sequence);
        std::string name = take_name(asks[k].names);
        std::string klass = take_class(asks[k].names);
        if (!geo || !pos) continue;  // gone meanwhile: no line
        const int bw = geo->border_width;
        // Depth 1 is indented by 5 spaces, depth 2 by 8. The first offset pair is relative to the
        // parent, the second to the root; a negative one prints as "+-5".
        node.line = std::string(size_t(2 + 3 * node.depth), ' ') + window_id_text(node.id) + name + ": " + klass +
                    "  " + std::to_string(geo->width) + "x" + std::to_string(geo->height) + "+" +
                    std::to_string(geo->x) + "+" + std::to_string(geo->y) + "  +" + std::to_string(pos->dst_x - bw) +
                    "+" + std::to_string(pos->dst_y - bw) + "\n";
      }
      level = std::move(next);
    }
    // Read before the failure return so that these replies do not stay queued on the kept
    // connection.
    std::string top = take_name(top_names);
    if (!ok) return std::nullopt;
    std::string out = "\nxwininfo: Window id: " + window_id_text(id) + top + "\n\n";
    std::vector<size_t> stack{0};
    while (!stack.empty()) {
      size_t i = stack.back();
      stack.pop_back();
      // Empty for the top window, which the heading already names, and for windows whose geometry
      // or position could not be read.
      out += nodes[i].line;
      // Pushed in reverse so that the first child is popped, and printed with its whole subtree,
      // before the second.
      for (auto it = nodes[i].children.rbegin(); it != nodes[i].children.rend(); ++it) stack.push_back(*it);
    }
    return out;
  }

  std::mutex memo_mu_;
  // Records read ahead in one pipelined batch, each handed out once.
  std::map<std::string, std::optional<std::string>> memo_;
  Clock::time_point memo_stamp_{};
  // Guards the connection and everything below it, including the deadline that take() reads.
  std::mutex mu_;
  Clock::time_point deadline_{};
  bool timed_out_ = false;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t stacking_atom_ = XCB_ATOM_NONE, net_name_atom_ = XCB_ATOM_NONE, utf8_atom_ = XCB_ATOM_NONE;
};

}  // namespace

// Each call makes a separate object with its own connection and read-ahead records; nothing
// connects until the first request.
std::shared_ptr<X11Tools> direct_tools() { return std::make_shared<DirectTools>(); }

}  // namespace vorn::window_target::linux
