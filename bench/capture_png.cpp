// Full-screen capture to PNG bytes in one process, beside scrot and maim writing a file of the
// same screen, at 1920x1080 and 3840x2160. Prints times and ratios of one run.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/native/platform/xserver.hpp"
#include "platform/image/image.hpp"
#include "platform/screen/screen.hpp"

namespace img = vorn::platform::image;
namespace scr = vorn::platform::screen;
using Clock = std::chrono::steady_clock;

namespace {

// Desktop-like content: flat panels, window frames and dense "text" rows.
uint32_t desktop_pixel(int x, int y) {
  // The top 32 rows are one flat bar; starting the cells below it keeps y - 32 from going negative
  // in the next line.
  if (y < 32) return 0x303030;
  // A 960 x 540 cell repeats below the bar. At 1920x1080 that gives two columns and two rows, the
  // second cut short: y = 1079 gives wy = 1047 % 540 = 507.
  int wx = x % 960, wy = (y - 32) % 540;
  if (wx < 4 || wy < 4) return 0x5070A0;
  if (wy < 28) return 0xE0E0E0;
  if (wy % 18 < 12 && wx > 20 && wx < 900) {
    // The unsigned product wraps, so a pixel depends on x and y alone and each run encodes the
    // same picture. About one pixel in three comes out dark.
    uint32_t h = uint32_t(x * 2654435761u ^ y * 40503u);
    return (h >> 7) % 3 == 0 ? 0x202020 : 0xFFFFFF;
  }
  return 0xFAFAFA;
}

// Takes a copy, so the caller's order stays. The list must not be empty; 9 runs pick index 4 after
// sorting, and an even count picks the upper of the two middle values.
double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double time_tool(const testx::Xvfb& x, const std::vector<std::string>& args, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    // One failed run gives up the whole tool; the negative answer can't be a real time, so bench
    // prints "not available" for it.
    if (testx::run_on(x, args) != 0) return -1;
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  return median_ms(t);
}

void bench(const std::string& size, uint32_t w, uint32_t h, int runs) {
  // Drops a connection kept from an earlier size, so that the first grab connects to the display
  // started next.
  scr::close_connection();
  testx::Xvfb x({.size = size + "x24", .noreset = true, .export_display = true});
  if (!x.ok()) {
    std::printf("Xvfb not available\n");
    return;
  }
  testx::paint_root(0, 0, int(w), int(h), desktop_pixel);
  std::vector<double> grab_t, enc_t, total_t;
  size_t bytes = 0;
  for (int i = 0; i < runs + 1; ++i) {
    auto a = Clock::now();
    auto g = scr::grab_rect(0, 0, w, h);
    auto b = Clock::now();
    auto png = img::encode_png(*g, {img::kPngFastLevel, img::PngFilter::Adaptive});
    auto c = Clock::now();
    // Keeps the size of the last run only; the root picture is painted once, before the loop.
    bytes = png->size();
    if (i == 0) continue;  // warm-up (connection, segment)
    grab_t.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    enc_t.push_back(std::chrono::duration<double, std::milli>(c - b).count());
    total_t.push_back(std::chrono::duration<double, std::milli>(c - a).count());
  }
  std::string out = "/tmp/vorn-bench-capture.png";
  double scrot = time_tool(x, {"scrot", "-o", out}, runs);
  double maim = time_tool(x, {"maim", out}, runs);
  // The median of the sums, which need not equal the median grab plus the median encode.
  double ours = median_ms(total_t);
  std::printf("[bench/capture] %ux%u ours: grab=%.1fms encode=%.1fms total=%.1fms png_bytes=%zu\n", w, h,
              median_ms(grab_t), median_ms(enc_t), ours, bytes);
  // A ratio below 1 means the capture in this process was faster than the tool.
  if (scrot > 0) std::printf("[bench/capture] %ux%u scrot=%.1fms ratio ours/scrot=%.2f\n", w, h, scrot, ours / scrot);
  else std::printf("[bench/capture] scrot not available\n");
  if (maim > 0) std::printf("[bench/capture] %ux%u maim=%.1fms ratio ours/maim=%.2f\n", w, h, maim, ours / maim);
  else std::printf("[bench/capture] maim not available\n");
  std::remove(out.c_str());
  scr::close_connection();
}

}  // namespace

int main() {
  bench("1920x1080", 1920, 1080, 9);
  bench("3840x2160", 3840, 2160, 5);
  return 0;
}
