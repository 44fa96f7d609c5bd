// The command rows as the page reaches them: argument decoding and the serialised answers.
#include <gtest/gtest.h>

#include "capture/commands.hpp"
#include "capture/support.hpp"
#include "ipc/ipc.hpp"
#include "shell/internal.hpp"

using namespace vorn::capture;

namespace {
// Keeps the screen commands from really waiting.
void no_pause(std::chrono::milliseconds) {}

struct Out {
  bool ok = false;
  std::string text;
};

// Sends one request the way the page does: parse the envelope, attach a responder, dispatch by
// name. The responder writes into a local, so this works just for commands that answer before
// dispatch returns.
Out call(shell::App& app, const std::string& envelope) {
  auto parsed = shell::parse_request(envelope);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  shell::Request req = std::move(parsed.value());
  Out out;
  req.responder = shell::make_responder([&out](bool ok, std::string text) { out = {ok, std::move(text)}; });
  EXPECT_TRUE(vorn::ipc::dispatch_ipc_command(app, req));
  return out;
}
}  // namespace

TEST(CaptureRows, DecodeArgumentsAndAnswerInOrder) {
  // The static makes registration happen once per process, even if the test is repeated.
  static bool registered = [] {
    register_capture_commands();
    return true;
  }();
  (void)registered;
  auto lib = std::make_shared<testcap::FakeLibrary>();
  testcap::FakeMonitor m;
  m.m = {"A", 0, 0, 4, 2, true};
  lib->monitors = {m};
  // There is no fixture here, so the process-wide library and pause hook are set by hand and put
  // back at the end.
  set_capture_library(lib);
  set_pause_for_tests(no_pause);
  testcap::FakeApp app;

  auto mon = call(app, R"({"name":"capture_monitor","args":{"monitorId":0}})");
  ASSERT_TRUE(mon.ok) << mon.text;
  // The answer names the PNG; the scheme hands it out once, as a raw body.
  auto answer = nlohmann::json::parse(mon.text);
  EXPECT_EQ(answer["width"], 4);
  EXPECT_EQ(answer["height"], 2);
  // A short answer shows that the PNG is not embedded in the JSON.
  EXPECT_LT(mon.text.size(), 100u);
  std::string url = answer["bytesUrl"];
  auto route = make_capture_bytes_service();
  shell::SchemeRequest get;
  get.method = "GET";
  // The id is what follows the last slash of the address, here 'bytesUrl' from the answer above.
  get.op = url.substr(url.rfind('/') + 1);
  shell::SchemeResponse res;
  ASSERT_TRUE(route->handle_scheme(app, get, res));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.content_type, "image/png");
  EXPECT_EQ(res.body.substr(0, 4), "\x89PNG");
  shell::SchemeResponse again;
  ASSERT_TRUE(route->handle_scheme(app, get, again));
  // 410 means gone: the first fetch took the bytes out of the store.
  EXPECT_EQ(again.status, 410);
  shell::SchemeRequest odd;
  odd.op = "../x";
  // A name that doesn't have the form of an id isn't claimed by this route at all, rather than
  // being answered with a status.
  EXPECT_FALSE(route->handle_scheme(app, odd, again));

  // The error must name the absent argument, so the page's mistake can be found.
  auto missing = call(app, R"({"name":"capture_region","args":{"x":0,"y":0,"width":3}})");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("height"), std::string::npos) << missing.text;
  auto nulls = call(app, R"({"name":"capture_screen","args":{"mode":"scrolling","copyToCb":null,"restoreWindow":null}})");
  // Null counts as not given for the optional arguments. Decoding passes, and the refusal comes
  // from the command itself.
  EXPECT_EQ(nulls.text, "Scrolling capture coming soon! The engine is being built.");
  // 256 is one more than a byte can hold; it must be refused by name and not wrap to 0.
  auto quality = call(app, R"({"name":"auto_save_image","args":{"dir":"/tmp","fileStem":"x","format":"png","quality":256}})");
  EXPECT_FALSE(quality.ok);
  EXPECT_NE(quality.text.find("quality"), std::string::npos) << quality.text;
  auto none = call(app, R"({"name":"capture_region_to_app","args":{"x":0,"y":0,"width":3,"height":3}})");
  EXPECT_TRUE(none.ok);
  // Without a selector session the command succeeds with nothing to return, which is sent as JSON
  // null.
  EXPECT_EQ(none.text, "null");
  auto mons = call(app, R"({"name":"get_monitors","args":{}})");
  EXPECT_EQ(mons.text, R"([{"height":2,"id":0,"is_primary":true,"name":"A","width":4,"x":0,"y":0}])");
  set_capture_library(nullptr);
  set_pause_for_tests(nullptr);
}
