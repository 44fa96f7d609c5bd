// Event names and the counters file's strict reader and compact writer.
#include <gtest/gtest.h>

#include "diagnostics/diagnostics.hpp"

using namespace vorn::diagnostics;
using nlohmann::json;

namespace {

// The tail of the refusal text, compared in full, so both the names and their order matter. A new
// event has to be added here too.
const char* kAllNames =
    "one of `frontend_error`, `unhandled_rejection`, `capture_failed`, `clipboard_failed`, "
    "`shortcut_recovery_failed`, `update_failed`, `settings_failed`, `native_panic`";

// Each event must survive the trip to its name and back. The refused spellings differ only by
// case, a surrounding space or a hyphen, which shows that nothing is trimmed or folded, and the
// message quotes the input unchanged.
TEST(EventNames, ExactMatchOnly) {
  for (Event e : kAllEvents) EXPECT_EQ(event_from_name(event_name(e)).value(), e);
  for (const char* bad : {"Capture_failed", "CAPTURE_FAILED", " capture_failed", "capture_failed ", "capture-failed", ""}) {
    auto r = event_from_name(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), std::string("unknown variant `") + bad + "`, expected " + kAllNames);
  }
}

TEST(EventNames, CommandArgumentForms) {
  struct Case {
    const char* json_text;
    bool ok;
    const char* expect;  // event name, or a piece of the refusal
  };
  const Case cases[] = {
      {R"("capture_failed")", true, "capture_failed"},
      {R"("capture\u005ffailed")", true, "capture_failed"},
      {R"({"update_failed":null})", true, "update_failed"},
      {R"({"update_failed":0})", false, "expected unit"},
      {R"({})", false, "map with a single key"},
      {R"({"update_failed":null,"settings_failed":null})", false, "map with a single key"},
      {R"({"nope":null})", false, "unknown variant `nope`"},
      {R"(6)", false, "expected string or map"},
      {R"(null)", false, "expected string or map"},
      {R"(["capture_failed"])", false, "expected string or map"},
      {R"(true)", false, "expected string or map"},
  };
  for (const auto& c : cases) {
    auto r = event_from_json(json::parse(c.json_text));
    // Fatal on purpose: the lines below call value() or error() according to c.ok, which only
    // holds if the outcome matched.
    ASSERT_EQ(r.ok(), c.ok) << c.json_text;
    if (c.ok)
      EXPECT_STREQ(event_name(r.value()), c.expect);
    else
      EXPECT_NE(r.error().find(c.expect), std::string::npos) << c.json_text << " -> " << r.error();
  }
}

// Already in the writer's exact form: no spaces, fixed key order, unset ready time as null and an
// empty errors object. The round-trip test compares bytes, so any edit has to keep that form.
const std::string kExample =
    R"({"schemaVersion":1,"runs":[{"appVersion":"1.2.3","platform":"linux","arch":"x86_64","startedUnixSeconds":1600000000,"cleanExit":true,"nativeReadyMs":412,"errors":{"frontend_error":1,"capture_failed":2}},{"appVersion":"1.2.3","platform":"linux","arch":"x86_64","startedUnixSeconds":1600084293,"cleanExit":false,"nativeReadyMs":null,"errors":{}}]})";

TEST(CountersFile, ExampleRoundTripsByteForByte) {
  auto r = read_record(kExample);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->runs.size(), 2u);
  EXPECT_EQ(r->runs[0].native_ready_ms, 412u);
  EXPECT_EQ(r->runs[0].errors.at(Event::CaptureFailed), 2u);
  EXPECT_FALSE(r->runs[1].native_ready_ms);
  EXPECT_EQ(write_record(*r), kExample);
  // Reading back what was written must also give an equal record, so neither direction loses a
  // field.
  EXPECT_EQ(read_record(write_record(*r)).value(), *r);
}

// A one-run record with one field of the run replaced, or left out when value is empty.
std::string with_run_field(const std::string& key, const std::string& value) {
  // Listed in the writer's order. A key that is not in this table replaces nothing, and the result
  // is then the valid default record.
  const std::pair<const char*, const char*> fields[] = {
      {"appVersion", R"("1.2.3")"}, {"platform", R"("linux")"},  {"arch", R"("x86_64")"},
      {"startedUnixSeconds", "1"},  {"cleanExit", "false"},      {"nativeReadyMs", "null"},
      {"errors", "{}"}};
  std::string run;
  for (auto& [k, v] : fields) {
    std::string val = k == key ? value : v;
    // An empty value drops the whole field, while an empty JSON string has to be passed with its
    // quotes. For example, ("errors", "") yields a run that ends with nativeReadyMs.
    if (val.empty()) continue;
    // The comma depends on what has been written so far, so leaving out the first field does not
    // produce a leading comma.
    run += (run.empty() ? "" : ",") + std::string("\"") + k + "\":" + val;
  }
  return R"({"schemaVersion":1,"runs":[{)" + run + "}]}";
}

// The version must be a plain integer from 0 to 255: 256, -0, 1.0 and 1e0 are refused. Whitespace
// may follow the object, but a NUL byte, more text or a leading byte order mark may not. Times
// take the full unsigned 64-bit range and counts the unsigned 32-bit range, each tested at its
// maximum and one above. A repeated top-level key is an error, yet a repeated event inside errors
// is accepted.
TEST(CountersFile, StrictReading) {
  struct Case {
    // A std::string, because one case ends in a NUL byte that a C string would cut off.
    std::string text;
    bool ok;
  };
  // Leaves out nativeReadyMs, the one run field that may be absent; compare the cases that drop
  // errors or platform, which fail.
  const std::string run = R"({"appVersion":"a","platform":"b","arch":"c","startedUnixSeconds":0,"cleanExit":true,"errors":{}})";
  const Case cases[] = {
      {R"({"runs":[],"schemaVersion":1})", true},
      {R"({"schemaVersion":0,"runs":[]})", true},
      {R"({"schemaVersion":255,"runs":[]})", true},
      {R"({"schemaVersion":256,"runs":[]})", false},
      {R"({"schemaVersion":-1,"runs":[]})", false},
      {R"({"schemaVersion":-0,"runs":[]})", false},
      {R"({"schemaVersion":1.0,"runs":[]})", false},
      {R"({"schemaVersion":1e0,"runs":[]})", false},
      {R"({"schemaVersion":"1","runs":[]})", false},
      {R"({"schemaVersion":1,"runs":[],"extra":null})", false},
      {R"({"schemaVersion":1,"schemaVersion":1,"runs":[]})", false},
      {R"({"schemaVersion":1})", false},
      {R"({"schemaVersion":1,"runs":null})", false},
      {"{\"schemaVersion\":1,\"runs\":[]} \n\t\r", true},
      {R"({"schemaVersion":1,"runs":[]}{})", false},
      {std::string(R"({"schemaVersion":1,"runs":[]})") + '\0', false},
      {R"({"schemaVersion":1,"runs":[]}x)", false},
      {"", false},
      {"   ", false},
      {"\xEF\xBB\xBF{\"schemaVersion\":1,\"runs\":[]}", false},
      {"[]", false},
      {"1", false},
      {"null", false},
      {R"({"schemaVersion":1,"runs":[)" + run + "]}", true},  // nativeReadyMs may be left out
      {with_run_field("nativeReadyMs", "18446744073709551615"), true},
      {with_run_field("nativeReadyMs", "18446744073709551616"), false},
      {with_run_field("startedUnixSeconds", "18446744073709551615"), true},
      {with_run_field("startedUnixSeconds", "18446744073709551616"), false},
      {with_run_field("startedUnixSeconds", "null"), false},
      {with_run_field("cleanExit", "0"), false},
      {with_run_field("appVersion", "1"), false},
      {with_run_field("errors", "null"), false},
      {with_run_field("errors", ""), false},
      {with_run_field("errors", R"({"capture_failed":4294967295})"), true},
      {with_run_field("errors", R"({"capture_failed":4294967296})"), false},
      {with_run_field("errors", R"({"capture_failed":-1})"), false},
      {with_run_field("errors", R"({"made_up":1})"), false},
      {with_run_field("errors", R"({"capture_failed":1,"capture_failed":2})"), true},
      {with_run_field("platform", ""), false},
      {R"({"schemaVersion":1,"runs":[{"appVersion":"1.2.3","platform":"linux","arch":"x86_64","startedUnixSeconds":1,"cleanExit":false,"nativeReadyMs":null,"errors":{},"x":null}]})", false},
      // Freed by recursion: a file nested this deep must be refused before it is built.
      {R"({"schemaVersion":1,"runs":[)" + std::string(200000, '[') + std::string(200000, ']') + "]}", false},
  };
  // Non-fatal, so one wrong case does not hide the ones after it.
  for (const auto& c : cases) EXPECT_EQ(read_record(c.text).ok(), c.ok) << c.text;
}

TEST(CountersFile, OrderAndDefaultsWhenWritten) {
  // Keys in any order read alike; written back in the fixed order, errors by kind.
  auto r = read_record(
      R"({"runs":[{"errors":{"settings_failed":1,"update_failed":2,"capture_failed":0,"frontend_error":3,"capture_failed":5},"cleanExit":false,"arch":"x86_64","platform":"linux","appVersion":"1.2.3","startedUnixSeconds":9}],"schemaVersion":1})");
  ASSERT_TRUE(r.ok()) << r.error();
  // capture_failed appears twice in the input, as 0 and then 5, and the later value wins. The
  // absent nativeReadyMs is written out as null.
  EXPECT_EQ(write_record(*r),
            R"({"schemaVersion":1,"runs":[{"appVersion":"1.2.3","platform":"linux","arch":"x86_64","startedUnixSeconds":9,"cleanExit":false,"nativeReadyMs":null,"errors":{"frontend_error":3,"capture_failed":5,"update_failed":2,"settings_failed":1}}]})");
  auto zero = read_record(with_run_field("errors", R"({"clipboard_failed":0})"));
  ASSERT_TRUE(zero.ok());
  // A stored count of zero is kept as an entry; the writer does not treat it as absent.
  EXPECT_NE(write_record(*zero).find(R"("errors":{"clipboard_failed":0})"), std::string::npos);
}

TEST(CountersFile, TextsAreEscaped) {
  Record r;
  // Covers a quote, a backslash, a newline, a control character and a two-byte UTF-8 letter.
  r.runs.push_back(vorn::diagnostics::Run{"a\"b\\c\n\x01\xC3\xA9", "linux", "x86_64", 0, false, std::nullopt, {}});
  std::string text = write_record(r);
  EXPECT_NE(text.find(R"("appVersion":"a\"b\\c\n\u0001)" "\xC3\xA9\""), std::string::npos) << text;
  EXPECT_EQ(read_record(text).value(), r);
}

}  // namespace
