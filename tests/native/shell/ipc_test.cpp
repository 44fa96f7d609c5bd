// The page's request envelope, byte lists and argument decoding by kind.
#include <gtest/gtest.h>

#include "ipc/ipc.hpp"
#include "shell/internal.hpp"

#include <stdexcept>
#include <thread>

using nlohmann::json;

namespace {

// Writes n numbers as JSON text, counting up from first and wrapping after 255, so they all fit a
// byte: item 256 is 0 again when first is 0.
std::string bytes_json(std::size_t n, int first = 0) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string((first + i) % 256);
  return s + "]";
}

// A long top-level array of bytes moves to byte_lists and its key disappears from args, while a
// list of three stays ordinary JSON.
TEST(ParseRequest, LargeByteArraysLeaveTheJsonTree) {
  auto r = shell::parse_request(R"({"name":"write_image_to_clipboard","args":{"data":)" + bytes_json(1000) +
                                R"(,"small":[1,2,3],"nested":{"list":)" + bytes_json(100) + "}}}");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->name, "write_image_to_clipboard");
  ASSERT_EQ(r->byte_lists.count("data"), 1u);
  EXPECT_EQ(r->byte_lists["data"].size(), 1000u);
  // The generator wraps, so item 999 holds 231.
  EXPECT_EQ(r->byte_lists["data"][999], 999 % 256);
  EXPECT_FALSE(r->args.contains("data"));
  EXPECT_EQ(r->args["small"], json({1, 2, 3}));
  EXPECT_EQ(r->args["nested"]["list"].size(), 100u);  // only top-level arguments are taken out
}

// Cutting the closing bracket off the generated list lets the text go on with 256: the values 0 to
// 69 and then the 71st, which is out of range. None of the values already read may be lost when
// the list turns out not to be bytes.
TEST(ParseRequest, ArraysThatAreNotBytesStayIntact) {
  // A value outside 0..255 (or of another type) after many bytes turns the list back into JSON.
  auto r = shell::parse_request(R"({"name":"x","args":{"a":)" + bytes_json(70).substr(0, bytes_json(70).size() - 1) +
                                R"(,256],"b":[1,"two",{"c":[4]}],"c":[]}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->byte_lists.empty());
  EXPECT_EQ(r->args["a"].size(), 71u);
  EXPECT_EQ(r->args["a"][70], 256);
  EXPECT_EQ(r->args["b"], json::parse(R"([1,"two",{"c":[4]}])"));
  EXPECT_EQ(r->args["c"], json::array());
}

// In order: no text, an unclosed object, an envelope that is no object, a missing name, a name
// that is no string, and args that are no object.
TEST(ParseRequest, RejectsMalformedEnvelopes) {
  for (const char* text : {"", "{", "[]", R"({"args":{}})", R"({"name":3})", R"({"name":"x","args":[1]})"})
    EXPECT_FALSE(shell::parse_request(text).ok()) << text;
  // Leaving args out is allowed, and handlers still get an object to look keys up in.
  auto r = shell::parse_request(R"({"name":"x"})");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->args.is_object());
}

TEST(ParseRequest, RefusesNestingPastTheBoundWithoutCrashing) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
  // The envelope and `args` are two levels of their own.
  auto within = shell::parse_request(R"({"name":"plugin:event|emit","args":{"event":"e","payload":)" + nested(126) + "}}");
  ASSERT_TRUE(within.ok()) << within.error();
  EXPECT_EQ(within->args["payload"].dump(), nested(126));
  // 127 is the first depth past the bound, at 129 levels in all; 70000 would exhaust the stack of
  // a parser that recursed without a limit.
  for (std::size_t depth : {127u, 70000u}) {
    auto r = shell::parse_request(R"({"name":"plugin:event|emit","args":{"event":"e","payload":)" + nested(depth) + "}}");
    ASSERT_FALSE(r.ok()) << depth;
    EXPECT_EQ(r.error(), "invalid request: nesting deeper than 128 levels");
  }
  // Nested objects have to count towards the same bound as arrays.
  std::string objects;
  for (int i = 0; i < 70000; ++i) objects += R"({"a":)";
  auto r = shell::parse_request(R"({"name":"save_settings","args":{"settings":)" + objects + "1" + std::string(70000, '}') + "}}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid request: nesting deeper than 128 levels");
}

TEST(ByteList, WritesPlainJsonArray) {
  std::vector<uint8_t> b{0, 9, 10, 255};
  // Existing text shows that the list is appended and does not replace what is there.
  std::string out = "x";
  shell::append_byte_list(out, b.data(), b.size());
  EXPECT_EQ(out, "x[0,9,10,255]");
  out.clear();
  // A null pointer is accepted together with a length of zero.
  shell::append_byte_list(out, nullptr, 0);
  EXPECT_EQ(out, "[]");
}

// A request through the dispatcher, answered synchronously.
struct Outcome {
  bool ok;
  std::string text;
};
// Parses the envelope, dispatches it and returns what the responder received. The responder writes
// to a local by reference, so a command used here must answer before the dispatch returns;
// otherwise the placeholder text comes back.
Outcome call(const std::string& envelope) {
  auto parsed = shell::parse_request(envelope);
  EXPECT_TRUE(parsed.ok());
  shell::Request req = std::move(parsed.value());
  Outcome out{false, "<no answer>"};
  req.responder = shell::make_responder([&out](bool ok, std::string text) { out = {ok, std::move(text)}; });
  shell::App* app = nullptr;
  bool handled = vorn::ipc::dispatch_ipc_command(*app, req);
  // Gives an unknown command its own text, so that tests can tell it from a command that answered
  // with an error.
  if (!handled) return {false, "not handled"};
  return out;
}

}  // namespace

namespace {

// Registers three small commands once for the whole suite. The registry outlives a single test, so
// the names carry a prefix to keep them apart from real commands.
class Dispatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Echoes its arguments after decoding each by kind. The handler makes no checks of its own, so
    // a failed answer for a bad value has to come from the decoding.
    vorn::ipc::register_command({"t_region", vorn::ipc::Runs::Main, [](shell::App&, vorn::ipc::Args& a) {
                                   json o;
                                   o["x"] = a.i32("x");
                                   o["y"] = a.i32("y");
                                   o["width"] = a.u32("width");
                                   o["height"] = a.u32("height");
                                   auto c = a.opt_flag("copyToCb");
                                   // Turns an absent flag into JSON null, which keeps it distinct
                                   // from false.
                                   o["copy"] = c ? json(*c) : json(nullptr);
                                   return vorn::Result<vorn::ipc::Answer>(vorn::ipc::Answer::of(o));
                                 }});
    vorn::ipc::register_command({"t_save", vorn::ipc::Runs::Main, [](shell::App&, vorn::ipc::Args& a) {
                                   auto src = a.opt_text("sourcePath");
                                   auto bytes = a.opt_bytes("bytes");
                                   // Decoded but not echoed.
                                   a.text("dir");
                                   // Reports the number of bytes instead of their contents, which
                                   // is enough to tell a list from none.
                                   json o{{"src", src ? json(*src) : json(nullptr)},
                                          {"bytes", bytes ? json(bytes->size()) : json(nullptr)},
                                          {"quality", a.byte("quality")}};
                                   return vorn::Result<vorn::ipc::Answer>(vorn::ipc::Answer::of(o));
                                 }});
    vorn::ipc::register_command({"t_fail", vorn::ipc::Runs::Main, [](shell::App&, vorn::ipc::Args&) {
                                   return vorn::Result<vorn::ipc::Answer>(vorn::err("Failed to do it: cause"));
                                 }});
  }
};

TEST_F(Dispatch, DecodesKindsAndNamesTheBadKey) {
  struct Case {
    const char* args;
    bool ok;
    const char* expect;  // substring of the answer
  };
  // A null flag counts as absent, and 1.0 passes as an integer while 1.5 does not. 2147483648 is
  // one past the largest signed 32-bit value and 4294967296 one past the largest unsigned one.
  // Quoted numbers, and 1 in place of true, are refused without conversion.
  const Case cases[] = {
      {R"({"x":-5,"y":2,"width":10,"height":20})", true, R"("copy":null)"},
      {R"({"x":-5,"y":2,"width":10,"height":20,"copyToCb":null})", true, R"("copy":null)"},
      {R"({"x":0,"y":0,"width":1,"height":1,"copyToCb":true})", true, R"("copy":true)"},
      {R"({"x":0,"y":0,"width":1,"height":1.0})", true, R"("height":1)"},
      {R"({"x":0,"y":0,"width":1})", false, "`height` for command `t_region`"},
      {R"({"x":1.5,"y":0,"width":1,"height":1})", false, "`x` for command `t_region`"},
      {R"({"x":0,"y":0,"width":-1,"height":1})", false, "`width` for command `t_region`"},
      {R"({"x":2147483648,"y":0,"width":1,"height":1})", false, "`x`"},
      {R"({"x":0,"y":0,"width":4294967296,"height":1})", false, "`width`"},
      {R"({"x":"1","y":0,"width":1,"height":1})", false, "`x`"},
      {R"({"x":0,"y":0,"width":1,"height":1,"copyToCb":1})", false, "`copyToCb`"},
  };
  for (const auto& c : cases) {
    auto out = call(std::string(R"({"name":"t_region","args":)") + c.args + "}");
    EXPECT_EQ(out.ok, c.ok) << c.args << " -> " << out.text;
    // Compares a substring, so the test fixes the key that is named and not the full wording.
    EXPECT_NE(out.text.find(c.expect), std::string::npos) << c.args << " -> " << out.text;
  }
}

TEST_F(Dispatch, OptionalArgumentsAndByteLimits) {
  // fileStem and format are not read by the handler, and such extra keys do no harm.
  auto a = call(R"({"name":"t_save","args":{"sourcePath":null,"bytes":)" + bytes_json(200) +
                R"(,"dir":"/d","fileStem":"f","format":"png","quality":90}})");
  EXPECT_TRUE(a.ok) << a.text;
  // Both sides are parsed first, so the order of the keys does not matter.
  EXPECT_EQ(json::parse(a.text), json::parse(R"({"src":null,"bytes":200,"quality":90})"));
  auto b = call(R"({"name":"t_save","args":{"sourcePath":"/p","dir":"/d","quality":0}})");
  EXPECT_EQ(json::parse(b.text), json::parse(R"({"src":"/p","bytes":null,"quality":0})"));
  // 256 is one past what a byte holds and must be refused, not wrapped to 0.
  auto c = call(R"({"name":"t_save","args":{"dir":"/d","quality":256}})");
  EXPECT_FALSE(c.ok);
  EXPECT_NE(c.text.find("`quality`"), std::string::npos);
  // A list with a value outside the byte range is an error for an optional argument too; it must
  // not pass as absent.
  auto d = call(R"({"name":"t_save","args":{"bytes":[1,2,300],"dir":"/d","quality":1}})");
  EXPECT_FALSE(d.ok);
  EXPECT_NE(d.text.find("`bytes`"), std::string::npos);
}

// Names match exactly, so a change of case or a trailing space finds no command.
TEST_F(Dispatch, ExactNamesAndErrorsPassUnchanged) {
  EXPECT_EQ(call(R"({"name":"T_REGION","args":{}})").text, "not handled");
  EXPECT_EQ(call(R"({"name":"t_region ","args":{}})").text, "not handled");
  auto f = call(R"({"name":"t_fail","args":{}})");
  EXPECT_FALSE(f.ok);
  // The handler's own error arrives without any added prefix.
  EXPECT_EQ(f.text, "Failed to do it: cause");
}

}  // namespace

TEST(CallOnMain, AThrowingCallbackAnswersAnErrorToTheWaitingThread) {
  // The main loop runs here, on the thread the shell took for its main thread.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Silences the report of the thrown exceptions and keeps the previous hook, which is put back
  // below.
  auto old = shell::set_panic_hook([](const std::string&) {});
  vorn::Status status;
  // Starts as true so that the false expected at the end can only come from the failed call.
  bool flag = true;
  // Both calls wait until the main thread has run their callback, so they are made from a second
  // thread while this one runs the loop.
  std::thread worker([&] {
    status = shell::call_on_main_result<vorn::Status>([]() -> vorn::Status { throw std::runtime_error("widget gone"); });
    flag = shell::call_on_main_result<bool>([]() -> bool { throw std::runtime_error("widget gone"); });
    // Posted after both answers are in, so the loop cannot end while the worker still waits for
    // it.
    shell::post_to_main([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  // Joining makes the worker's writes to status and flag visible here, and it must come before the
  // loop is released.
  worker.join();
  g_main_loop_unref(loop);
  shell::set_panic_hook(old);
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(status.error().empty());
  // A bool has no room for an error text, so the failure shows as false.
  EXPECT_FALSE(flag);
}
