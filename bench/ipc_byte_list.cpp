// Cost of a 10 MB byte list inside a command's JSON, each way, against a JSON tree of the same
// numbers (what a plain reader and writer would build) in the same run.
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double best_ms(int rounds, F&& fn) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    fn();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (ms < best) best = ms;
  }
  return best;
}

}  // namespace

int main() {
  constexpr std::size_t kBytes = 10 * 1024 * 1024;
  std::vector<uint8_t> bytes(kBytes);
  std::mt19937 rng(7);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());

  std::string list;
  shell::append_byte_list(list, bytes.data(), bytes.size());
  std::string envelope = R"({"name":"write_image_to_clipboard","args":{"data":)" + list + "}}";

  // Page to native.
  std::size_t sink = 0;
  double stream_in = best_ms(3, [&] {
    auto r = shell::parse_request(envelope);
    sink += r.ok() ? r->byte_lists["data"].size() : 0;
  });
  double tree_in = best_ms(3, [&] {
    auto j = nlohmann::json::parse(envelope);
    sink += j["args"]["data"].get<std::vector<uint8_t>>().size();
  });

  // Native to page.
  double stream_out = best_ms(3, [&] {
    std::string out = R"({"data":)";
    shell::append_byte_list(out, bytes.data(), bytes.size());
    out += R"(,"width":1,"height":1})";
    sink += out.size();
  });
  double tree_out = best_ms(3, [&] {
    nlohmann::json j{{"data", bytes}, {"width", 1}, {"height", 1}};
    sink += j.dump().size();
  });

  std::printf("ipc byte list, 10 MB (%zu JSON bytes)\n", envelope.size());
  std::printf("  decode: streaming %.1f ms, JSON tree %.1f ms, ratio %.2f\n", stream_in, tree_in, stream_in / tree_in);
  std::printf("  encode: streaming %.1f ms, JSON tree %.1f ms, ratio %.2f\n", stream_out, tree_out,
              stream_out / tree_out);
  return sink == 0 ? 1 : 0;
}
