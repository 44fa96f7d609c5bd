/*
 * Holds pictures in a map by window id, with a deque recording the order they were stored in. Both
 * change together under one mutex, so an id in the map stands exactly once in the deque. Reading a
 * picture does not move it in that order.
 */
#include "capture/picture_cache.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

namespace vorn::capture::picture_cache {

namespace img = platform::image;

namespace {

// Bounded: the picker shows at most a few dozen cards; let go when it closes.
constexpr size_t kMostKeptPictures = 36;
constexpr size_t kMostKeptBytes = size_t(256) << 20;
std::mutex g_kept_mu;
std::map<uint32_t, img::Image> g_kept;
std::deque<uint32_t> g_kept_order;

}  // namespace

void keep(uint32_t id, const img::Image& im) {
  std::lock_guard lock(g_kept_mu);
  g_kept.erase(id);
  g_kept_order.erase(std::remove(g_kept_order.begin(), g_kept_order.end(), id), g_kept_order.end());
  // The id's earlier picture is already gone here, so an oversized new one leaves none behind, not
  // a stale one.
  if (im.pixels.size() > kMostKeptBytes) return;
  size_t bytes = im.pixels.size();
  for (auto& [k, v] : g_kept) bytes += v.pixels.size();
  // The byte sum includes the new picture: with two of 100 MiB held, a third of 100 MiB evicts the
  // oldest.
  while (!g_kept_order.empty() && (g_kept.size() >= kMostKeptPictures || bytes > kMostKeptBytes)) {
    bytes -= g_kept[g_kept_order.front()].pixels.size();
    g_kept.erase(g_kept_order.front());
    g_kept_order.pop_front();
  }
  g_kept[id] = im;
  g_kept_order.push_back(id);
}

std::optional<img::Image> kept(uint32_t id, uint32_t width, uint32_t height) {
  std::lock_guard lock(g_kept_mu);
  auto it = g_kept.find(id);
  if (it == g_kept.end() || it->second.width != width || it->second.height != height) return std::nullopt;
  return it->second;
}

void forget_all() {
  std::lock_guard lock(g_kept_mu);
  g_kept.clear();
  g_kept_order.clear();
}

}  // namespace vorn::capture::picture_cache
