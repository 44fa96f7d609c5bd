#include "scrolling/shared/capture_loop.hpp"

#include <algorithm>
#include <limits>

#include "scrolling/shared/composite.hpp"
#include "scrolling/shared/debug.hpp"
#include "scrolling/shared/measures.hpp"
#include "scrolling/shared/overlap.hpp"
#include "scrolling/shared/png.hpp"

namespace vorn::scrolling::shared {

namespace {

constexpr uint32_t kRightTrim = 0;
constexpr uint32_t kFixedTopInset = 0;
constexpr const char* kWheel = "Wheel";
constexpr const char* kDownArrow = "DownArrow";
// A smooth-scrolling view (Chromium's) animates a few notches for half a second or more.
constexpr uint32_t kSettleTries = 25;
constexpr uint32_t kSettleMs = 60;
constexpr uint32_t kMaxCompositeHeight = 30000;
// The page reads the result file back through a route that refuses files past 256 MiB.
constexpr uint64_t kResultFileCap = uint64_t{256} << 20;
// Columns at the frame's right edge where scroll bars sit (GTK's overlay bar 8-16 px in,
// Chromium's 15 px), and rows each side of the parked pointer that a hover highlight can cover.
constexpr uint32_t kScrollBarColumns = 24;
constexpr uint32_t kHoverRows = 32;

std::string n(int64_t v) { return std::to_string(v); }

float percent(uint32_t part, uint32_t whole) {
  volatile float p = static_cast<float>(part) / static_cast<float>(whole) * 100.0f;
  return p;
}

int32_t clamp_i32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

uint32_t max_composite_rows(uint32_t width) {
  // Fast deflate of unfiltered rows can grow them by a fraction of a percent, plus the chunks.
  const uint64_t row = (uint64_t{width} * 4 + 1) * 1002 / 1000 + 1;
  const uint64_t rows = (kResultFileCap - (uint64_t{1} << 20)) / row;
  return static_cast<uint32_t>(std::min<uint64_t>(rows, kMaxCompositeHeight));
}

std::pair<int32_t, int32_t> anchor_point(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  return {clamp_i32(int64_t{x} + width / 2), clamp_i32(int64_t{y} + height / 3)};
}

std::string candidate_list_text(const std::vector<OverlapCandidate>& candidates) {
  std::string out = "[";
  for (std::size_t i = 0; i < candidates.size() && i < 8; ++i) {
    if (i > 0) out += ", ";
    out += "(" + n(candidates[i].overlap) + ", " + shortest(candidates[i].score) + ")";
  }
  return out + "]";
}

namespace {

// The mask of the whole analysis image (rows below S of frames W x H); pointer_row is the
// pointer's row in the frame.
JoinMask whole_frame_mask(uint32_t W, uint32_t H, uint32_t S, uint32_t pointer_row) {
  JoinMask m = edge_mask(W);
  if (W >= 256) m.right = std::max(m.right, kScrollBarColumns);
  if (pointer_row < H) {
    const uint32_t from = std::max(S, pointer_row > kHoverRows ? pointer_row - kHoverRows : 0u);
    const uint32_t to = std::min(H, pointer_row + kHoverRows);
    if (to > from) {
      m.hover_from = from - S;
      m.hover_to = to - S;
    }
  }
  return m;
}

Result<ScrollCaptureResult> run_capture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                        std::optional<uint32_t> window_id, uint32_t max_frames,
                                        const ScrollTuning& tuning, const FocusFn& focus, LoopEnv& env) {
  const LineSink& out = env.capture.err;
  auto sleep = [&](uint32_t ms) { env.capture.sleep_ms(ms); };
  if (debug_enabled())
    out("start_scroll_capture: x=" + n(x) + ", y=" + n(y) + ", width=" + n(width) + ", height=" + n(height));
  if (width == 0 || height == 0) return err("Invalid window dimensions: width and height must be greater than 0");
  if (width > 10000 || height > 10000) return err("Invalid window dimensions: too large");

  auto opened = env.open_input();
  if (!opened) return err("Failed to initialize input simulation: " + opened.error());
  std::unique_ptr<InputSession> input = std::move(*opened);

  const auto [ax, ay] = anchor_point(x, y, width, height);

  // The pointer first: the window under it is the one the capture may focus and send keys to.
  if (Status st = input->move_pointer(ax, ay); !st) return err("Failed to move mouse: " + st.error());
  auto focused = focus(window_id);
  if (!focused) return err(focused.error());
  const bool focused_window = *focused;
  if (!focused_window && debug_enabled())
    out("Warning: couldn't activate the window under the captured rectangle; no keys will be sent");
  sleep(60);
  sleep(180);

  auto first = capture_region_raw(env.capture, x, y, width, height);
  if (!first) return err(first.error());
  Frame previous = std::move(*first);
  const uint32_t w0 = previous.width, h0 = previous.height;
  ScrollComposite composite(previous.view());

  if (debug_enabled())
    out("Captured first frame: " + n(w0) + "x" + n(h0) + " (requested " + n(width) + "x" + n(height) + ")");
  save_debug_frame("scroll_frame_00", previous.view(), out);
  append_debug_log("capture_start x=" + n(x) + " y=" + n(y) + " width=" + n(width) + " height=" + n(height) +
                       " actual_width=" + n(w0) + " actual_height=" + n(h0),
                   out);

  const uint32_t target = fraction_of(h0, tuning.target_scroll_fraction);
  const uint32_t max_rows = max_composite_rows(w0);
  // Wheel first: terminals, pagers, text views, lists and web views all follow it without taking
  // keyboard input. The first pass turns one notch to measure what a step moves.
  std::string mode = kWheel;
  uint32_t steps = 1;
  bool measured = false;
  out("[capture/scrolling/config] viewport=" + n(w0) + "x" + n(h0) + " target_scroll=" + n(target) +
      "px input_mode=" + mode + " input_steps=" + n(steps) + " right_trim=" + n(kRightTrim) +
      " max_frames=" + n(max_frames) + " max_height=" + n(max_rows) + "px");

  // Pressing keys the same way again, to learn whether the window could still have scrolled.
  auto scroll_once = [&]() -> Status {
    for (uint32_t k = 0; k < steps; ++k) {
      if (mode == kWheel) {
        if (Status st = input->press_wheel_down(); !st) return err("Failed to turn the wheel: " + st.error());
        if (Status st = input->release_wheel_down(); !st) return err("Failed to turn the wheel: " + st.error());
      } else {
        if (Status st = input->press_down_arrow(); !st) return err("Failed to press arrow down: " + st.error());
        if (Status st = input->release_down_arrow(); !st) return err("Failed to release arrow down: " + st.error());
      }
      sleep(8);
    }
    return {};
  };
  auto keys_allowed = [&]() { return !env.keys_reach_target || env.keys_reach_target(); };

  bool stopped_early = false;
  std::string limit;
  uint32_t next_frame = 1;
  bool noop = false;
  while (max_frames >= 2) {
    const uint32_t i = next_frame;
    if (debug_enabled()) {
      out("");
      out("--- Frame " + n(i) + " ---");
    }
    if (Status st = input->move_pointer(ax, ay); !st) return err("Failed to move mouse: " + st.error());
    sleep(40);
    if (mode == kDownArrow && !keys_allowed()) {
      // Focus moved away from the window under the rectangle: keys would land elsewhere.
      out("[capture/scrolling/frame " + n(i) + "] the captured window lost the keyboard focus; stopping");
      break;
    }
    out("[capture/scrolling/frame " + n(i) + "] target_scroll=" + n(target) + "px input_mode=" + mode +
        " input_steps=" + n(steps) + " trim=" + n(kRightTrim));
    next_frame = i + 1;
    if (Status st = scroll_once(); !st) return err(st.error());
    sleep(240);

    auto grabbed = capture_next_frame(env.capture, x, y, width, height, previous.view(), i, kRightTrim);
    if (!grabbed) return err(grabbed.error());
    Frame current = std::move(*grabbed);
    // Views that animate a scroll are grabbed once they hold still, or a join would be measured
    // against a moving picture.
    for (uint32_t tries = 0; tries < kSettleTries; ++tries) {
      sleep(kSettleMs);
      auto again = capture_region_raw(env.capture, x, y, width, height);
      if (!again) return err(again.error());
      const bool still = again->width == current.width && again->height == current.height &&
                         again->pixels == current.pixels;
      current = std::move(*again);
      if (still) break;
    }
    const uint32_t W = current.width, H = current.height;
    save_debug_frame("scroll_frame_" + two_digits(i), current.view(), out);

    if (frames_agree(previous.view(), current.view())) {
      if (noop) break;
      noop = true;
      if (!measured && mode == kWheel && focused_window && keys_allowed()) {
        mode = kDownArrow;
        out("[capture/scrolling/frame " + n(i) + "] the wheel moved nothing; input_mode=" + mode);
      }
    } else if (W > previous.width || H > previous.height) {
      // The monitor layout changed under the capture: the detectors may not read past the
      // previous frame, so the image so far is the answer.
      break;
    } else {
      if (debug_enabled()) out("Analyzing overlap for frame " + n(i) + "...");
      const uint32_t S = std::min(tuning.static_top_fn(previous.view(), current.view(), W, H), H - 1);
      if (S > 0 && debug_enabled()) out("Detected " + n(S) + " static top rows before overlap analysis");
      const uint32_t h = H - S;
      const FrameView analysis = current.view().sub(0, S, W, h);
      const FrameView prev_whole = previous.view().sub(0, S, W, h);
      const ContentBand band = tuning.content_band_fn(previous.view(), analysis, W, h);
      const uint32_t L = std::min(band.x, W - 1);
      uint32_t B = std::min(band.width, W - L);
      if (B == 0) B = 1;
      const FrameView curr_band = analysis.sub(L, 0, B, h);
      const FrameView prev_band = prev_whole.sub(L, 0, B, h);
      if (debug_enabled()) out("Using analysis content band x=" + n(L) + " width=" + n(B) + " (of " + n(W) + ")");
      save_debug_frame("scroll_analysis_prev_" + two_digits(i), prev_band, out);
      save_debug_frame("scroll_analysis_curr_" + two_digits(i), curr_band, out);

      const OverlapSearchResult found = find_overlap(tuning, prev_band, curr_band, B, h, out);
      const std::string list = candidate_list_text(found.candidates);
      append_debug_log("frame=" + n(i) + " static_top_rows=" + n(S) + " analysis_x=" + n(L) + " analysis_width=" +
                           n(B) + " analysis_height=" + n(h) + " best_overlap=" + n(found.overlap) +
                           " best_score=" + fixed(found.best_score, 3) + " candidates=" + list,
                       out);
      append_debug_log("frame=" + n(i) + " static_top_rows=" + n(S) + " fixed_top_inset=" + n(kFixedTopInset) +
                           " analysis_x=" + n(L) + " analysis_width=" + n(B) + " analysis_height=" + n(h) +
                           " best_overlap=" + n(found.overlap) + " best_score=" + fixed(found.best_score, 3) +
                           " candidates=" + list,
                       out);

      // The sampled score above finds a region; the join is taken only where every compared row
      // agrees, and at one overlap alone: a guess would double or drop rows. What changes without
      // scrolling is not compared: the scroll-bar edges and the rows under the pointer.
      const JoinMask whole = whole_frame_mask(W, H, S, static_cast<uint32_t>(ay - y));
      JoinMask in_band = edge_mask(B);
      in_band.left = std::max(in_band.left, whole.left > L ? whole.left - L : 0u);
      in_band.right = std::max(in_band.right, L + B > W - whole.right ? L + B - (W - whole.right) : 0u);
      in_band.hover_from = whole.hover_from;
      in_band.hover_to = whole.hover_to;
      MatchingJoin join = find_matching_join(prev_band, curr_band, B, h, in_band);
      const char* compared = "band";
      if (join.agreeing > 1 && (L > 0 || B < W)) {
        // The band can hold a part that repeats from line to line ("line N of the scrollback"
        // without its number); the whole width tells the lines apart.
        const MatchingJoin wide = find_matching_join(prev_whole, analysis, W, h, whole);
        if (wide.agreeing > 0) {
          join = wide;
          compared = "width";
        }
      }
      if (!join.found()) {
        // Columns that stayed in place carry no shift: a side pane beside the scrolling content,
        // or the parts of lines that every line shares once the view moved by whole lines.
        JoinMask moving = whole;
        mark_fixed_columns(moving, prev_whole, analysis, W, h);
        if (!moving.fixed_columns.empty()) {
          const MatchingJoin loose = find_matching_join(prev_whole, analysis, W, h, moving);
          if (loose.found()) {
            join = loose;
            compared = "moving_columns";
          }
        }
      }
      out("[capture/scrolling/frame " + n(i) + "] matching_overlap=" + n(join.found() ? join.overlap : 0) +
          "px fixed_bottom=" + n(join.fixed_bottom) + "px agreeing_overlaps=" + n(join.agreeing) +
          " compared=" + compared + " scored_overlap=" + n(found.overlap) + "px");
      if (!join.found()) {
        out("[capture/scrolling] stopped early at frame " + n(i) +
            ": the window's content could not be followed");
        stopped_early = true;
        break;
      }
      if (join.overlap == h) {
        // Moved nothing where it counts (a scroll bar fading, say): the same as an identical frame.
        if (noop) break;
        noop = true;
      } else {
        const uint32_t used = join.overlap - join.fixed_bottom;
        if (!measured) {
          measured = true;
          steps = std::max<uint32_t>(1, target / (h - join.overlap));
          out("[capture/scrolling/config] input_mode=" + mode + " step_moves=" + n(h - join.overlap) +
              "px input_steps=" + n(steps));
        }
        out("Detected overlap: " + n(join.overlap) + " pixels, using " + n(used) + " pixels = " +
            fixed(percent(used, h), 1) + "%");
        const uint32_t start = S + used;
        uint32_t fresh = H - start;
        const uint32_t room = max_rows - std::min(max_rows, composite.height() - join.fixed_bottom);
        const bool full = fresh >= room;
        fresh = std::min(fresh, room);
        out("[capture/scrolling/frame " + n(i) + "] static_top_rows=" + n(S) + " overlap=" + n(used) + "px (" +
            fixed(percent(used, h), 1) + "%) new_rows=" + n(fresh) + "px");
        if (debug_enabled()) out("Frame " + n(i) + ": appending " + n(fresh) + " unique rows");
        if (fresh > 0) {
          composite.drop_bottom_rows(join.fixed_bottom);
          if (Status st = composite.append_rows(current.view().sub(0, 0, W, start + fresh), start, used); !st)
            return err(st.error());
        }
        previous = std::move(current);
        noop = false;
        if (full) {
          limit = "height";
          if (debug_enabled()) out("Stopping: composite height reached " + n(max_rows) + " pixels");
          break;
        }
      }
    }
    if (next_frame >= max_frames) {
      if (!noop && !stopped_early) {
        // The last pass moved the content: one more turn tells whether there was more to take.
        if (Status st = scroll_once(); !st) return err(st.error());
        sleep(240);
        auto probe = capture_region_raw(env.capture, x, y, width, height);
        if (!probe) return err(probe.error());
        if (!frames_agree(previous.view(), probe->view())) limit = "frames";
      }
      break;
    }
  }

  auto png = encode_png(composite.pixels(), composite.width(), composite.height());
  if (!png) return err(png.error());
  out("[capture/scrolling] frames=" + n(composite.frames()) + " size=" + n(composite.width()) + "x" +
      n(composite.height()) + " png_bytes=" + n(static_cast<int64_t>(png->size())));
  ScrollCaptureResult result;
  result.png = std::move(*png);
  result.width = composite.width();
  result.height = composite.height();
  result.frames = composite.frames();
  result.stopped_early = stopped_early;
  result.limit = limit;
  if (!limit.empty())
    out("[capture/scrolling] stopped at the " + std::string(limit == "frames" ? n(max_frames) + "-frame" : n(max_rows) + "-pixel") +
        " limit; the window could still scroll");
  return result;
}
}  // namespace

Result<ScrollCaptureResult> start_scroll_capture_impl(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                      std::optional<uint32_t> window_id, uint32_t max_frames,
                                                      const ScrollTuning& tuning, const FocusFn& focus,
                                                      LoopEnv& env) {
  // Frames and composite of a tall capture can exceed memory: that is an answer, not an abort.
  try {
    return run_capture(x, y, width, height, window_id, max_frames, tuning, focus, env);
  } catch (const std::bad_alloc&) {
    return err("Failed to allocate memory for the scrolling capture");
  }
}

}  // namespace vorn::scrolling::shared
