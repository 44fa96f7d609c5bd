/*
 * Exercises the shell services through a FakeApp, sending a service name, an operation and JSON
 * arguments, then checking the answer and often what it left on disk. Tests add the services they
 * need before calling them, while the allow-list, URL scope and some path, dialog and restart
 * checks call native functions directly. The opener and dialog fixtures each work in a temporary
 * folder of their own. There the opener script leaves the arguments it received, and the dialog
 * back end takes queued answers from one file and logs requests to another.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fake_app.hpp"
#include "shell/services/dialog/dialog.hpp"
#include "shell/services/fs/fs.hpp"
#include "shell/services/opener/opener.hpp"
#include "shell/services/path/path.hpp"
#include "shell/services/process/process.hpp"
#include "shell/services/shell_command/shell_command.hpp"

using namespace testsvc;

namespace {

// ---- allow-list --------------------------------------------------------------------------------

TEST(AllowList, GrantsOnlyTheTenLabels) {
  // The granted labels run up to overlay-7, so overlay-8 is refused even event|listen, which
  // overlay-7 holds. Labels match by case, so Main is not main.
  FakeApp app;
  struct Case {
    const char* label;
    const char* key;
    bool allowed;
  } cases[] = {
      {"main", "fs|read_file", true},        {"overlay", "fs|write_file", true},
      {"overlay-0", "dialog|save", true},    {"overlay-7", "event|listen", true},
      {"overlay-8", "event|listen", false},  {"overlay-8", "fs|read_file", false},
      {"overlay-8", "opener|open_url", false}, {"Main", "fs|read_file", false},
      {"main", "shell|execute", false},      {"main", "shell|spawn", false},
      {"main", "fs|read_text_file", false},  {"main", "process|exit", false},
  };
  for (auto& c : cases) EXPECT_EQ(app.allowed(c.label, c.key), c.allowed) << c.label << " " << c.key;
}

TEST(ShellCommand, OffersThePageNothing) {
  FakeApp app;
  app.add(vorn::make_shell_command_service());
  // The check is on handled and not on ok: a known operation that was merely refused would also
  // give ok as false.
  for (const char* op : {"execute", "spawn", "open", "kill"}) EXPECT_FALSE(call(app, "shell", op, {}).handled) << op;
}

// ---- URL opener --------------------------------------------------------------------------------

TEST(UrlScope, OnlyMailTelAndWebAddresses) {
  FakeApp app;
  // The scope is built from the manifest's url_scope, so a change to those patterns changes what
  // these cases must expect. The scheme matches in either letter case, and https:/ with a single
  // slash is refused.
  shell::opener::UrlScope scope(app.manifest().url_scope);
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"mailto:support@vorn.example", true},
      {"tel:+15551234", true},
      {"https://vorn.example/download", true},
      {"http://vorn.example/", true},
      {"HTTPS://vorn.example/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://vorn.example/", false},
      {"https:/vorn.example", false},
      {"vorn://localhost/index.html", false},
      {"/usr/bin/xterm", false},
      {"--help", false},
      {"", false},
  };
  for (auto& c : cases) EXPECT_EQ(scope.allows(c.url), c.allowed) << c.url;
}

// Runs the opener service with a small script in place of the desktop's own opener, so a test can
// see exactly which arguments reached the launched program. GoogleTest builds a new fixture for
// each test, so no record carries over from one test to the next.
class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp_dir();
    // Records its arguments one per line, the count first.
    recorder = dir + "/opener";
    // The script writes args.tmp and renames it to args as its last step, so a reader waiting for
    // args never sees half a record. For a single argument the file holds 1, a newline, the
    // argument and another newline.
    write_text(recorder, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" + dir +
                             "/args.tmp'\nmv '" + dir + "/args.tmp' '" + dir + "/args'\n");
    // The service launches this file as a program, so it needs the execute bit.
    chmod(recorder.c_str(), 0755);
    app.add(vorn::make_fs_service());
    app.add(vorn::make_opener_service(recorder));
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  // Waits for the script, which may still be running when the call returns: up to 500 polls of 10
  // ms, about five seconds. The file stays in place afterwards, so a second call in the same test
  // can return the earlier record at once.
  std::string recorded() {
    for (int i = 0; i < 500 && access((dir + "/args").c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_text(dir + "/args");
  }
  FakeApp app;
  std::string dir, recorder;
};

TEST_F(Opener, AddressGoesOverAsOneArgumentWithoutAShell) {
  // The address carries what a shell would act on: a space, a semicolon followed by a touch
  // command, and both forms of command substitution. Passed through a shell, it would be recorded
  // differently or the pwned file would appear.
  std::string url = "https://vorn.example/a b;touch " + dir + "/pwned&x=$(id)`id`";
  auto a = call(app, "opener", "open_url", {{"url", url}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(recorded(), "1\n" + url + "\n");
  // Tested after recorded(), which has waited for the launched script, so the absence of the file
  // means something.
  EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
}

TEST_F(Opener, RefusesAddressesOutsideTheScopeAndChosenPrograms) {
  auto file = call(app, "opener", "open_url", {{"url", "file:///etc/passwd"}});
  EXPECT_FALSE(file.ok);
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test
  // and the rest of the message may vary.
  EXPECT_EQ(file.text.rfind("opener|open_url not allowed", 0), 0u) << file.text;
  auto with = call(app, "opener", "open_url", {{"url", "https://vorn.example"}, {"with", "/bin/sh"}});
  EXPECT_FALSE(with.ok);
  // This is the one accepted call. Had a refused one launched the script as well, both would write
  // the same args file and the record could show the wrong address.
  EXPECT_TRUE(call(app, "opener", "open_url", {{"url", "mailto:a@b.example"}}).ok);
  EXPECT_EQ(recorded(), "1\nmailto:a@b.example\n");
}

TEST_F(Opener, RevealShowsOnlyWhatTheFileScopeHolds) {
  // The download folder lies inside the file scope and the fixture's dir does not. The out link
  // makes a path that looks inside the scope lead to a file outside it.
  std::string shots = shell::download_dir() + "/reveal";
  mkdir(shots.c_str(), 0755);
  write_text(shots + "/shot.png", "x");
  write_text(dir + "/secret.png", "x");
  symlink(dir.c_str(), (shots + "/out").c_str());
  auto a = call(app, "opener", "reveal_item_in_dir", {{"path", shots + "/shot.png"}});
  ASSERT_TRUE(a.ok) << a.text;
  // The program is given the folder that holds the item, not the item: for shots/shot.png the
  // recorded argument is shots.
  EXPECT_EQ(recorded(), "1\n" + shots + "\n");
  auto missing = call(app, "opener", "reveal_item_in_dir", {{"path", shots + "/missing.png"}});
  EXPECT_EQ(missing.text.rfind("Failed to reveal item: no such file or folder", 0), 0u) << missing.text;
  // Among the refused paths are a climb with .. , a link out of the scope, a relative path, and a
  // list whose first entry alone would be allowed: one bad entry refuses the whole list.
  for (const json& args : {json{{"path", "/etc"}}, json{{"path", "/"}}, json{{"path", dir + "/secret.png"}},
                           json{{"path", shots + "/../../.."}}, json{{"path", shots + "/out/secret.png"}},
                           json{{"path", "relative.png"}}, json{{"paths", {shots + "/shot.png", "/etc/passwd"}}}}) {
    auto r = call(app, "opener", "reveal_item_in_dir", args);
    EXPECT_EQ(r.text.rfind("opener|reveal_item_in_dir not allowed", 0), 0u) << args.dump() << ": " << r.text;
  }
  // These are malformed rather than out of scope, so the error differs: a path with a NUL byte, a
  // null path, and a list holding a number. The explicit length of 4 keeps the NUL, because
  // building the string from the bare literal would stop before it.
  for (const json& args : {json{{"path", shots + std::string("/..\0", 4)}}, json{{"path", nullptr}}, json{{"paths", {1}}}}) {
    auto r = call(app, "opener", "reveal_item_in_dir", args);
    EXPECT_EQ(r.text.rfind("invalid args `path", 0), 0u) << args.dump() << ": " << r.text;
  }
  // This folder is outside dir, so TearDown would leave it behind.
  std::system(("rm -rf '" + shots + "'").c_str());
}

// ---- path functions ----------------------------------------------------------------------------

TEST(PathService, FunctionsAndFolders) {
  FakeApp app;
  app.add(vorn::make_path_service());
  // In join an absolute part discards what came before it, so /a, /abs, x gives /abs/x, while ..
  // cancels the part to its left. At the root .. has nothing to remove, but a relative path keeps
  // the surplus: a/../../b gives ../b. extname takes the last extension with its letter case, and
  // a leading dot alone does not start one.
  struct Case {
    const char* op;
    json args;
    json expected;
  } cases[] = {
      {"join", {{"paths", {"/a/b", "c", "../d.png"}}}, "/a/b/d.png"},
      {"join", {{"paths", {"/a", "/abs", "x"}}}, "/abs/x"},
      {"normalize", {{"path", "/a/./b//../c/"}}, "/a/c"},
      {"normalize", {{"path", "/../x"}}, "/x"},
      {"normalize", {{"path", "a/../../b"}}, "../b"},
      {"basename", {{"path", "/a/b/shot.png"}}, "shot.png"},
      {"basename", {{"path", "/a/b/shot.png"}, {"ext", ".png"}}, "shot"},
      {"dirname", {{"path", "/a/b/shot.png"}}, "/a/b"},
      {"dirname", {{"path", "/shot.png"}}, "/"},
      {"extname", {{"path", "/a/shot.tar.PNG"}}, "PNG"},
      {"extname", {{"path", "/a/.hidden"}}, ""},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a"}}, false},
      {"resolve_directory", {{"directory", "Home"}}, shell::home_dir()},
      {"resolve_directory", {{"directory", "Download"}}, shell::download_dir()},
      {"resolve_directory", {{"directory", "Temp"}}, shell::temp_dir()},
      {"resolve_directory",
       {{"directory", "AppLocalData"}, {"path", "library/manifest.json"}},
       shell::data_dir() + "/com.vorn.screenshot/library/manifest.json"},
  };
  for (auto& c : cases) {
    auto a = call(app, "path", c.op, c.args);
    // ASSERT ends the test here, so value() is not taken from a failed answer.
    ASSERT_TRUE(a.ok) << c.op << " " << c.args.dump() << ": " << a.text;
    EXPECT_EQ(a.value(), c.expected) << c.op << " " << c.args.dump();
  }
  EXPECT_FALSE(call(app, "path", "resolve_directory", {{"directory", "Root"}}).ok);
  EXPECT_FALSE(call(app, "path", "join", {{"paths", "not-a-list"}}).ok);
}

TEST(PathService, FolderThatCannotBeDeterminedIsAnError) {
  // This calls the lookup beneath the service: an unknown folder name gives nullopt, not an empty
  // path that a caller might join onto.
  EXPECT_FALSE(shell::path::base_directory("AppLocalData", "com.vorn.screenshot") == std::nullopt);
  EXPECT_EQ(shell::path::base_directory("Nowhere", "com.vorn.screenshot"), std::nullopt);
}

// ---- dialogs (test back end) ---------------------------------------------------------------------

class Dialogs : public ::testing::Test {
 protected:
  // The --test-dialogs argument points the dialog service at dir, where it looks for answers and
  // writes its log. The app is held by pointer because its arguments must contain dir, which is
  // known only once SetUp runs.
  void SetUp() override {
    dir = make_temp_dir();
    app = std::make_unique<FakeApp>(std::vector<std::string>{"--test-dialogs=" + dir});
    app->add(vorn::make_fs_service());
    app->add(vorn::make_dialog_service());
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string dir;
  std::unique_ptr<FakeApp> app;
};

TEST_F(Dialogs, MessageAnswersTheChosenButton) {
  json ask = {{"title", "Confirm Delete"}, {"message", "Delete screenshot \"A\"?"}, {"kind", "warning"},
              {"buttons", "YesNo"}};
  EXPECT_EQ(call(*app, "dialog", "message", ask).value(), "Yes");  // nothing queued: confirming button
  // Each dialog uses up one line, so these two serve the next two calls. Once they are spent the
  // default applies again, as the custom dialog further down shows.
  write_text(dir + "/answers", "No\ncancel\n");
  EXPECT_EQ(call(*app, "dialog", "message", ask).value(), "No");
  EXPECT_EQ(call(*app, "dialog", "message", ask).value(), "No");  // closed = declined
  // Custom buttons answer with their own text: the queued cancel gives Keep, and the empty queue
  // after it gives the confirming Delete.
  json custom = {{"message", "m"}, {"buttons", {{"ok", "Delete"}, {"cancel", "Keep"}}}};
  write_text(dir + "/answers", "cancel\n");
  EXPECT_EQ(call(*app, "dialog", "message", custom).value(), "Keep");
  EXPECT_EQ(call(*app, "dialog", "message", custom).value(), "Delete");
  EXPECT_EQ(call(*app, "dialog", "message", {{"message", "m"}, {"buttons", "OkCancel"}}).value(), "Ok");

  auto log = read_text(dir + "/dialogs.jsonl");
  // The log holds one JSON object per line, so cutting at the first newline yields the first
  // request made, the Confirm Delete one.
  auto first = json::parse(log.substr(0, log.find('\n')));
  EXPECT_EQ(first["dialog"], "message");
  EXPECT_EQ(first["args"]["title"], "Confirm Delete");
}

TEST_F(Dialogs, SavedPathJoinsTheFileScope) {
  std::string outside = dir + "/chosen.png";
  json args = {{"defaultPath", shell::download_dir() + "/vornscreenshot_2026-12-14_05-30-12.png"},
               {"filters", {{{"name", "PNG Image"}, {"extensions", {"png"}}}}}};
  // This write has to fail first, or its success after the dialog would prove nothing about the
  // scope.
  ASSERT_FALSE(call(*app, "fs", "write_file", {{"path", outside}, {"data", {1}}}).ok);

  // With nothing queued, save accepts the suggested file name but puts it in dir instead of the
  // folder given in defaultPath.
  auto def = call(*app, "dialog", "save", args);
  EXPECT_EQ(def.value(), dir + "/vornscreenshot_2026-12-14_05-30-12.png");

  write_text(dir + "/answers", outside + "\ncancel\n");
  EXPECT_EQ(call(*app, "dialog", "save", args).value(), outside);
  EXPECT_TRUE(call(*app, "fs", "write_file", {{"path", outside}, {"data", {1, 2}}}).ok);
  // Only the picked file, not its neighbours.
  EXPECT_FALSE(call(*app, "fs", "write_file", {{"path", dir + "/other.png"}, {"data", {1}}}).ok);
  // The second queued line cancels this dialog, which is answered with JSON null.
  EXPECT_EQ(call(*app, "dialog", "save", args).text, "null");
}

TEST_F(Dialogs, OpenedFolderJoinsWithEverythingBelow) {
  mkdir((dir + "/pics").c_str(), 0755);
  write_text(dir + "/pics/a.png", "a");
  EXPECT_EQ(call(*app, "dialog", "open", {{"directory", true}}).text, "null");  // nothing queued: cancelled
  // The first line serves the folder dialog. The second holds two paths separated by |, the form
  // for a multiple choice; x.png is never created, yet the test back end returns it.
  write_text(dir + "/answers", dir + "/pics\n" + dir + "/pics/a.png|" + dir + "/x.png\n");
  EXPECT_EQ(call(*app, "dialog", "open", {{"directory", true}}).value(), dir + "/pics");
  // At this point a.png has not been picked itself, so the read passes only through the folder
  // above it.
  EXPECT_TRUE(call(*app, "fs", "read_file", {{"path", dir + "/pics/a.png"}}).ok);
  auto many = call(*app, "dialog", "open", {{"multiple", true}});
  EXPECT_EQ(many.value(), json({dir + "/pics/a.png", dir + "/x.png"}));
}

TEST_F(Dialogs, NativeFolderPick) {
  // With an empty queue the native picker answers dir, unlike the open operation, which counts as
  // cancelled. A queued path is returned even if no such folder exists.
  EXPECT_EQ(shell::dialog::pick_folder(*app), dir);
  write_text(dir + "/answers", "cancel\n/somewhere/else\n");
  EXPECT_EQ(shell::dialog::pick_folder(*app), std::nullopt);
  EXPECT_EQ(shell::dialog::pick_folder(*app), "/somewhere/else");
}

// ---- process -------------------------------------------------------------------------------------

TEST(Process, RestartAnswersThenRestarts) {
  FakeApp app;
  app.add(vorn::make_process_service());
  auto a = call(app, "process", "restart", {});
  EXPECT_TRUE(a.ok);
  // The fake app notes the request in a flag, so the test goes on running and can check both the
  // answer and the restart.
  EXPECT_TRUE(app.restarted);
  EXPECT_FALSE(call(app, "process", "exit", {}).handled);
}

TEST(Process, RestartDropsTestAndAutomationFlags) {
  using shell::process::restart_arguments;
  // The surviving arguments keep their order. Were --test-dialogs left in, the restarted app would
  // still answer its dialogs from the test back end.
  EXPECT_EQ(restart_arguments({"--webdriver-automation", "--startup", "--test-dialogs=/tmp/d", "--capture=region"}),
            (std::vector<std::string>{"--startup", "--capture=region"}));
  EXPECT_EQ(restart_arguments({}), std::vector<std::string>{});
}

}  // namespace
