/*
 * Checks which paths the file service may touch, and what it does to the files it is allowed. The
 * first tests work on path resolution and scope matching directly, over a temporary tree with
 * links in and out of the granted folders. The later ones send requests through the service, both
 * as JSON calls and as raw scheme bodies, and compare the reply with what is really on disk. The
 * atomic write is also tested alone, under a forced failure. Tests that use the home, picture and
 * download folders write real files there.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include "fake_app.hpp"
#include "shell/args.hpp"
#include "shell/services/fs/fs.hpp"
#include "shell/services/resources/resources.hpp"

namespace testsvc {
const std::string& root();
}

using namespace testsvc;
using shell::fs::resolve_path;
using shell::fs::Scope;

namespace {

// A small tree beside the manifest's scopes, with links that lead in and out of them.
class ScopeTable : public ::testing::Test {
 protected:
  void SetUp() override {
    base = make_temp_dir();
    // Parents come before their children, because mkdir creates one level at a time.
    for (const char* d : {"/Downloads", "/Downloads/sub", "/home", "/home/VornScreenshot", "/home/VornScreenshotX",
                          "/outside", "/data"})
      mkdir((base + d).c_str(), 0755);
    write_text(base + "/outside/secret.txt", "secret");
    write_text(base + "/Downloads/a.png", "png");
    symlink((base + "/outside").c_str(), (base + "/Downloads/escape").c_str());
    // A relative target is resolved from the folder holding the link, so this leads from Downloads
    // to base/outside/secret.txt.
    symlink("../outside/secret.txt", (base + "/Downloads/relative-escape").c_str());
    symlink((base + "/Downloads").c_str(), (base + "/outside/into-downloads").c_str());
    vars = {{"DOWNLOAD", base + "/Downloads"},
            {"HOME", base + "/home"},
            {"APPLOCALDATA", base + "/data/com.vorn.screenshot"},  // does not exist yet
            {"PICTURE", ""},                                      // cannot be resolved
            {"DESKTOP", "Desktop"},                               // not absolute
            {"TEMP", base + "/tmp"}};
  }
  void TearDown() override { std::system(("rm -rf '" + base + "'").c_str()); }

  // Resolves first and matches second, so the scope sees a path with links and dots already gone.
  // A path that cannot be resolved counts as refused.
  bool allowed(const Scope& s, const std::string& path) {
    auto r = resolve_path(path);
    return r && s.allows(*r);
  }

  std::string base;
  std::map<std::string, std::string> vars;
};

TEST_F(ScopeTable, ManifestPatternsMatchOnlyWhatTheyName) {
  FakeApp app;
  Scope scope(app.manifest().fs_scope, vars);
  // Paths are relative to `base`. Missing parts still resolve: in
  // "/Downloads/new/../../outside/secret.txt" the first ".." drops "new", the second drops
  // "Downloads", and the result lies outside. Names that merely begin like a granted folder, such
  // as "VornScreenshotX", guard against matching by plain string prefix.
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {"/Downloads", true},
      {"/Downloads/a.png", true},
      {"/Downloads/new-file.png", true},
      {"/Downloads/sub/deeper/new.png", true},
      {"/Downloads/../outside/secret.txt", false},
      {"/Downloads/new/../../outside/secret.txt", false},
      {"/Downloads/new/../b.png", true},
      {"/Downloads/escape/secret.txt", false},
      {"/Downloads/escape", false},
      {"/Downloads/relative-escape", false},
      {"/outside/into-downloads/a.png", true},
      {"/outside/secret.txt", false},
      {"/home/VornScreenshot", true},
      {"/home/VornScreenshot/shot.png", true},
      {"/home/VornScreenshotX/shot.png", false},
      {"/home/VornScreenshotX", false},
      {"/home/other.txt", false},
      {"/data/com.vorn.screenshot/library/manifest.json", true},
      {"/data/com.vorn.screenshot.evil/x", false},
      {"/tmp/vorn-screenshot-captures/scroll-1.png", true},
      {"/tmp/other.png", false},
  };
  for (auto& c : cases) EXPECT_EQ(allowed(scope, base + c.path), c.allowed) << c.path;
  // Unresolvable variables must not have widened the scope to the whole file system.
  EXPECT_FALSE(allowed(scope, "/"));
  EXPECT_FALSE(allowed(scope, "/etc/passwd"));
  // DESKTOP holds the relative text "Desktop"; it must not be taken as a folder under some base.
  EXPECT_FALSE(allowed(scope, base + "/Desktop/x"));
}

TEST_F(ScopeTable, UnresolvableVariableDropsItsPattern) {
  // size() counts the patterns that were kept, so 0 means nothing is granted at all.
  EXPECT_EQ(Scope({"$PICTURE/**"}, vars).size(), 0u);
  EXPECT_EQ(Scope({"$DESKTOP/**"}, vars).size(), 0u);
  EXPECT_EQ(Scope({"$UNKNOWN/**"}, vars).size(), 0u);
  EXPECT_EQ(Scope({"relative/**"}, vars).size(), 0u);
  // Dropping works per pattern: the unresolvable one goes and its neighbour stays, leaving 1.
  EXPECT_EQ(Scope({"$DOWNLOAD/**", "$PICTURE/**"}, vars).size(), 1u);
}

TEST_F(ScopeTable, ARootAtHomeOrAboveItIsNeverGranted) {
  // What xdg-user-dirs writes for a folder switched off is HOME itself.
  std::string home = shell::home_dir();
  // Cuts the last component, so a home of "/home/u" gives "/home".
  std::string parent = home.substr(0, home.rfind('/'));
  symlink(home.c_str(), (base + "/home-link").c_str());
  // The same folder in several spellings, including through a link, so comparing the raw text with
  // the home path would not be enough to catch them all.
  for (const std::string& root : {home, home + "/", home + "/.", parent, std::string("/"), base + "/home-link"}) {
    auto v = vars;
    v["DOWNLOAD"] = root;
    EXPECT_EQ(Scope({"$DOWNLOAD/**"}, v).size(), 0u) << root;
    // A pattern that names just one file type is dropped too: the root decides, not what follows
    // it.
    EXPECT_EQ(Scope({"$DOWNLOAD/*.png"}, v).size(), 0u) << root;
  }
  EXPECT_EQ(Scope({"/**"}, vars).size(), 0u);
  auto v = vars;
  v["HOME"] = home;
  // The variable may be the home folder as long as the pattern's fixed part goes below it. The
  // grant then covers that subfolder and not home itself.
  Scope kept({"$HOME/VornScreenshot/**"}, v);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_FALSE(allowed(kept, home + "/.bashrc"));
}

TEST_F(ScopeTable, ScopeFolderReachedThroughALinkIsMatchedByItsRealPath) {
  // $DOWNLOAD itself is a link: both spellings of a file inside must match.
  symlink((base + "/Downloads").c_str(), (base + "/dl-link").c_str());
  vars["DOWNLOAD"] = base + "/dl-link";
  Scope scope({"$DOWNLOAD/**"}, vars);
  EXPECT_TRUE(allowed(scope, base + "/dl-link/a.png"));
  EXPECT_TRUE(allowed(scope, base + "/Downloads/a.png"));
  // Two links are followed here, dl-link to Downloads and then escape to outside, so the real path
  // ends outside the scope.
  EXPECT_FALSE(allowed(scope, base + "/dl-link/escape/secret.txt"));
}

TEST_F(ScopeTable, DialogPicksJoinTheScope) {
  FakeApp app;
  Scope scope(app.manifest().fs_scope, vars);
  // Establishes that the file is refused beforehand; otherwise the grant below would prove
  // nothing.
  ASSERT_FALSE(allowed(scope, base + "/outside/secret.txt"));
  scope.allow_file(base + "/outside/secret.txt");
  EXPECT_TRUE(allowed(scope, base + "/outside/secret.txt"));
  // A file grant is exact: neither a sibling nor a path beneath the file's name joins with it.
  EXPECT_FALSE(allowed(scope, base + "/outside/other.txt"));
  EXPECT_FALSE(allowed(scope, base + "/outside/secret.txt/x"));

  scope.allow_directory(base + "/home/VornScreenshotX");
  EXPECT_TRUE(allowed(scope, base + "/home/VornScreenshotX/deep/new.png"));
  // A directory grant covers any depth below it but ends at a path separator, so the longer name
  // "VornScreenshotXY" stays out.
  EXPECT_FALSE(allowed(scope, base + "/home/VornScreenshotXY/x"));

  // A file picked for saving does not exist yet; it joins as the path it will have.
  scope.allow_file(base + "/outside/new-export.png");
  EXPECT_TRUE(allowed(scope, base + "/outside/new-export.png"));
}

TEST(ResolvePath, LinksAndDotsResolveLikeTheKernel) {
  std::string b = make_temp_dir();
  mkdir((b + "/real").c_str(), 0755);
  symlink("real", (b + "/rel").c_str());
  // The link points at itself, so following it can never reach a real folder and resolution has to
  // fail.
  symlink((b + "/loop").c_str(), (b + "/loop").c_str());
  // "rel" becomes "real", the missing "x" is cancelled by "..", and "y" is kept although it does
  // not exist.
  EXPECT_EQ(*resolve_path(b + "/rel/x/../y"), b + "/real/y");
  EXPECT_EQ(*resolve_path(b + "/./real//z/"), b + "/real/z");
  // With false as the second argument a link in last place is kept as it is, which gives the path
  // of the link instead of its target.
  EXPECT_EQ(*resolve_path(b + "/rel", false), b + "/rel");
  EXPECT_FALSE(resolve_path(b + "/loop/x").ok());
  EXPECT_FALSE(resolve_path("relative/path").ok());
  std::system(("rm -rf '" + b + "'").c_str());
}

// ---- the service as the page calls it --------------------------------------------------------

// "$PICTURE/..<NUL>" passes a check on the text as a folder inside Pictures, while the system
// call would receive "$HOME/Pictures/..": the home folder.
TEST(NulBytes, NeverReachTheSystemOnAnyRoute) {
  FakeApp app;
  app.add(vorn::make_fs_service());
  auto* fs = app.service("fs");
  std::string home = shell::home_dir(), pics = shell::picture_dir();
  // A canary inside the home folder: if a path were cut at the NUL, the recursive remove below
  // would take it along.
  mkdir((home + "/sentinel").c_str(), 0755);
  write_text(home + "/sentinel/a.txt", "a");
  // The explicit length is needed, since a string built from the literal alone would end at the
  // NUL and be empty.
  const std::string nul("\0", 1);
  EXPECT_FALSE(resolve_path(pics + "/.." + nul).ok());
  EXPECT_FALSE(Scope({"$PICTURE/**"}, shell::fs::scope_variables("x")).allows(pics + "/.." + nul));
  for (const char* op : {"remove", "read_dir", "stat", "exists", "read_file", "mkdir", "open"}) {
    json args = {{"path", pics + "/.." + nul}, {"recursive", true}};
    auto a = call(app, "fs", op, args);
    // rfind with position 0 finds the text only at the very start, so this is a prefix test.
    EXPECT_EQ(a.text.rfind(std::string("invalid args `path` for command `plugin:fs|") + op + "`", 0), 0u) << a.text;
    // Even without the channel's check the service refuses to decode it.
    shell::Request direct;
    direct.name = std::string("plugin:fs|") + op;
    direct.args = args;
    // The reply is ignored because the handler is expected to throw before it answers.
    direct.responder = shell::make_responder([](bool, std::string) {});
    EXPECT_THROW(fs->handle(app, op, direct), shell::ArgError) << op;
  }
  // The scheme route does not pass through call(), so it needs its own check. Here the refusal is
  // a 400 status, not an exception.
  for (const char* op : {"read_file", "write_file"}) {
    shell::SchemeResponse res;
    ASSERT_TRUE(fs->handle_scheme(app, {op, {{"path", pics + "/.." + nul + "/sentinel/a.txt"}}, "POST", "x", "main"}, res));
    EXPECT_EQ(res.status, 400) << op << ": " << res.body;
  }
  // Unchanged contents show that neither the remove nor the write reached the folder.
  EXPECT_EQ(read_text(home + "/sentinel/a.txt"), "a");
  std::system(("rm -rf '" + home + "/sentinel'").c_str());
}

class FsService : public ::testing::Test {
 protected:
  void SetUp() override {
    app.add(vorn::make_fs_service());
    lib = shell::app_local_data_dir(app.manifest().identifier) + "/library";
  }
  FakeApp app;
  std::string lib;
};

TEST_F(FsService, LibraryRoundTripUnderAppLocalData) {
  // The relative path is joined to the base folder. The next call names the same folder by its
  // absolute path in `lib`, and the files written below rely on both meaning the same place.
  auto mk = call(app, "fs", "mkdir", {{"path", "library/images"}, {"baseDir", "AppLocalData"}, {"recursive", true}});
  ASSERT_TRUE(mk.ok) << mk.text;
  // Creating it again is fine: the library does this at every load.
  EXPECT_TRUE(call(app, "fs", "mkdir", {{"path", lib + "/images"}, {"recursive", true}}).ok);

  std::vector<uint8_t> png(100);
  // The cast wraps at 256, so i = 37 gives 259 and is stored as 3. The values go beyond printable
  // text and include zero.
  for (std::size_t i = 0; i < png.size(); ++i) png[i] = static_cast<uint8_t>(i * 7);
  // The bytes travel beside the JSON arguments, under the name "data". The next write sends them
  // as a JSON array instead, 123 and 125 being "{" and "}"; both forms have to work.
  auto wr = call(app, "fs", "write_file", {{"path", lib + "/images/a.png"}}, "main", {{"data", png}});
  ASSERT_TRUE(wr.ok) << wr.text;
  auto small = call(app, "fs", "write_file", {{"path", lib + "/manifest.json"}, {"data", {123, 125}}});
  ASSERT_TRUE(small.ok) << small.text;
  EXPECT_EQ(read_text(lib + "/manifest.json"), "{}");

  auto rd = call(app, "fs", "read_file", {{"path", lib + "/images/a.png"}});
  ASSERT_TRUE(rd.ok) << rd.text;
  EXPECT_EQ(rd.value().get<std::vector<uint8_t>>(), png);

  EXPECT_EQ(call(app, "fs", "exists", {{"path", lib + "/images/a.png"}}).text, "true");
  EXPECT_EQ(call(app, "fs", "exists", {{"path", lib + "/images/b.png"}}).text, "false");

  auto st = call(app, "fs", "stat", {{"path", lib + "/images/a.png"}});
  ASSERT_TRUE(st.ok) << st.text;
  EXPECT_EQ(st.value()["size"], 100);
  EXPECT_EQ(st.value()["isFile"], true);
  // Proves the time is in milliseconds: a present-day value in seconds has ten digits and would
  // fall far below this bound.
  EXPECT_GT(st.value()["mtime"].get<int64_t>(), 1600000000000);

  // A folder with an image's name, so the entry type has to come from the file system and not from
  // the extension.
  mkdir((lib + "/images/folder.png").c_str(), 0755);
  auto ls = call(app, "fs", "read_dir", {{"path", lib + "/images"}});
  ASSERT_TRUE(ls.ok) << ls.text;
  // Arrays compare in order, so "a.png" must be listed before "folder.png".
  EXPECT_EQ(ls.value(), json::parse(R"([{"isDirectory":false,"isFile":true,"isSymlink":false,"name":"a.png"},
                                        {"isDirectory":true,"isFile":false,"isSymlink":false,"name":"folder.png"}])"));

  EXPECT_TRUE(call(app, "fs", "remove", {{"path", lib + "/images/a.png"}}).ok);
  EXPECT_EQ(call(app, "fs", "exists", {{"path", lib + "/images/a.png"}}).text, "false");
  auto gone = call(app, "fs", "read_file", {{"path", lib + "/images/a.png"}});
  EXPECT_FALSE(gone.ok);
  // Within the scope a missing file reports the system's error, which callers can tell from a
  // refusal.
  EXPECT_NE(gone.text.find("No such file"), std::string::npos) << gone.text;
}

TEST_F(FsService, OutsideTheScopeIsRefusedWithTheNotAllowedError) {
  std::string home = shell::home_dir();
  write_text(home + "/private.txt", "x");
  // The file exists, so these refusals cannot be mistaken for a missing file. read_dir on a plain
  // file also has to fail with the scope error, which means the scope is checked before the kind
  // of file.
  for (const char* op : {"read_file", "exists", "stat", "remove", "read_dir"}) {
    auto a = call(app, "fs", op, {{"path", home + "/private.txt"}});
    EXPECT_FALSE(a.ok) << op;
    EXPECT_EQ(a.text.rfind(std::string("fs|") + op + " not allowed", 0), 0u) << a.text;
  }
  auto w = call(app, "fs", "write_file", {{"path", home + "/VornScreenshotX/x.png"}, {"data", {1}}});
  EXPECT_FALSE(w.ok);
  EXPECT_NE(w.text.find("not allowed"), std::string::npos);
  // "remove" was among the refused operations, so this also shows that the file was not deleted.
  EXPECT_EQ(read_text(home + "/private.txt"), "x");

  // "$DOWNLOAD/../x" is the home folder, not Downloads.
  auto up = call(app, "fs", "read_file", {{"path", "../private.txt"}, {"baseDir", "Download"}});
  EXPECT_FALSE(up.ok);
  EXPECT_NE(up.text.find("not allowed"), std::string::npos) << up.text;

  // A link inside the scope that points out of it.
  symlink((home + "/private.txt").c_str(), (shell::download_dir() + "/link.txt").c_str());
  EXPECT_FALSE(call(app, "fs", "read_file", {{"path", shell::download_dir() + "/link.txt"}}).ok);
  // Removing the link itself is fine and leaves its target.
  EXPECT_TRUE(call(app, "fs", "remove", {{"path", shell::download_dir() + "/link.txt"}}).ok);
  EXPECT_EQ(read_text(home + "/private.txt"), "x");
}

TEST_F(FsService, DialogPickedFileBecomesReadable) {
  std::string f = shell::home_dir() + "/picked.png";
  write_text(f, "data");
  EXPECT_FALSE(call(app, "fs", "read_file", {{"path", f}}).ok);
  // The grant is made on the service's own scope object, so the next request sees it without a new
  // service being set up.
  app.service_as<shell::fs::FsService>("fs")->scope().allow_file(f);
  EXPECT_TRUE(call(app, "fs", "read_file", {{"path", f}}).ok);
}

TEST_F(FsService, RawBodiesThroughTheScheme) {
  auto* fs = app.service("fs");
  // The odd 17 bytes keep the size off any round block boundary. The fill repeats every 251 bytes,
  // which does not divide common buffer sizes, so a lost, repeated or shifted block changes the
  // contents.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  std::string path = shell::picture_dir() + "/big.png";

  shell::SchemeRequest w{"write_file", {{"path", path}}, "POST", big, "main"};
  shell::SchemeResponse wres;
  ASSERT_TRUE(fs->handle_scheme(app, w, wres));
  EXPECT_EQ(wres.status, 200) << wres.body;

  // Read from a different window than the one that wrote, to show that this label may read too.
  shell::SchemeRequest r{"read_file", {{"path", path}}, "GET", "", "overlay-3"};
  shell::SchemeResponse rres;
  ASSERT_TRUE(fs->handle_scheme(app, r, rres));
  EXPECT_EQ(rres.status, 200);
  // Compared as a bool so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(rres.body == big);

  // Each refusal has its own status: 403 for a window label or path that is not permitted, 404 for
  // a missing file, 405 for a wrong method and 400 for an absent path. The label "overlay-8" is
  // refused where "overlay-3" was accepted, so sharing the prefix is not enough.
  struct Case {
    shell::SchemeRequest req;
    int status;
  } cases[] = {
      {{"read_file", {{"path", path}}, "GET", "", "overlay-8"}, 403},
      {{"read_file", {{"path", path}}, "GET", "", "somebody"}, 403},
      {{"write_file", {{"path", path}}, "POST", "x", "overlay-8"}, 403},
      {{"read_file", {{"path", shell::home_dir() + "/.bashrc"}}, "GET", "", "main"}, 403},
      {{"read_file", {{"path", shell::picture_dir() + "/missing.png"}}, "GET", "", "main"}, 404},
      {{"write_file", {{"path", path}}, "GET", "", "main"}, 405},
      {{"read_file", {}, "GET", "", "main"}, 400},
  };
  for (auto& c : cases) {
    shell::SchemeResponse res;
    // True means the operation was recognised, even if it was refused; the outcome is in the
    // status. The unknown operation at the end returns false.
    ASSERT_TRUE(fs->handle_scheme(app, c.req, res));
    EXPECT_EQ(res.status, c.status) << c.req.op << " " << c.req.window_label << ": " << res.body;
  }
  EXPECT_TRUE(testsvc::read_text(path) == big);  // the refused write changed nothing
  shell::SchemeResponse none;
  EXPECT_FALSE(fs->handle_scheme(app, {"nothing", {}, "GET", "", "main"}, none));
}

TEST_F(FsService, OpenedHandleWritesUntilClosed) {
  // Handles opened by the file service are closed through this separate service, so both must be
  // present.
  app.add(vorn::make_resources_service());
  std::string f = shell::picture_dir() + "/handle.txt";
  auto open = call(app, "fs", "open", {{"path", f}, {"options", {{"write", true}, {"create", true}, {"truncate", true}}}});
  ASSERT_TRUE(open.ok) << open.text;
  auto rid = open.value();
  // The reply is the number of bytes written; 104 and 105 are "hi".
  EXPECT_EQ(call(app, "fs", "write", {{"rid", rid}, {"data", {104, 105}}}).text, "2");
  EXPECT_TRUE(call(app, "resources", "close", {{"rid", rid}}).ok);
  EXPECT_EQ(read_text(f), "hi");
  EXPECT_EQ(call(app, "fs", "write", {{"rid", rid}, {"data", {1}}}).text, "resource id is invalid");
  auto outside = call(app, "fs", "open", {{"path", shell::home_dir() + "/x.txt"}, {"options", {{"write", true}, {"create", true}}}});
  EXPECT_FALSE(outside.ok);
  // The refusal must come before the file is created, so a failed open may not leave an empty file
  // behind.
  EXPECT_NE(access((shell::home_dir() + "/x.txt").c_str(), F_OK), 0);
}

// ---- atomic write ----------------------------------------------------------------------------

std::vector<std::string> names_in(const std::string& dir) {
  // A folder that cannot be opened gives an empty list. Names come in the order the system returns
  // them, which does not matter to callers that expect a single entry.
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

TEST(AtomicWrite, FailedWriteLeavesTheOldFileWholeAndNoTemporary) {
  std::string d = make_temp_dir();
  std::string f = d + "/manifest.json";
  write_text(f, "old contents");
  chmod(f.c_str(), 0640);

  // A file-size limit makes the write fail half way, as a full disk would.
  struct rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  // Has to come before the limit is lowered: the default action of SIGXFSZ ends the process, while
  // ignoring it makes the write return an error.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit changes, so an ordinary process may raise it again. 4096 bytes is well
  // short of the 100000 to be written.
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  std::string big(100000, 'n');
  auto st = shell::fs::write_file_atomic(f, big.data(), big.size());
  // The limit applies to the whole process, so it is lifted before the checks, and before any
  // other file is written.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(st.ok());
  EXPECT_EQ(read_text(f), "old contents");
  // The one remaining name shows that the partly written temporary was removed.
  EXPECT_EQ(names_in(d), std::vector<std::string>{"manifest.json"});

  // Success replaces the contents and keeps the file's mode.
  ASSERT_TRUE(shell::fs::write_file_atomic(f, "new", 3).ok());
  EXPECT_EQ(read_text(f), "new");
  struct stat s;
  stat(f.c_str(), &s);
  // The mask strips the file type bits, leaving the permissions set by chmod above.
  EXPECT_EQ(s.st_mode & 0777, 0640u);
  EXPECT_EQ(names_in(d), std::vector<std::string>{"manifest.json"});

  // A directory in the way, or a folder that does not exist.
  mkdir((d + "/dir").c_str(), 0755);
  EXPECT_FALSE(shell::fs::write_file_atomic(d + "/dir", "x", 1).ok());
  EXPECT_FALSE(shell::fs::write_file_atomic(d + "/missing/x", "x", 1).ok());
  std::system(("rm -rf '" + d + "'").c_str());
}

TEST(AtomicWrite, CreateNewNeverReplacesAFile) {
  std::string d = make_temp_dir();
  std::string f = d + "/shot.png";
  // The last argument asks for a new file; the earlier calls leave it out and replace what is
  // there.
  ASSERT_TRUE(shell::fs::write_file_atomic(f, "first", 5, true).ok());
  auto again = shell::fs::write_file_atomic(f, "second", 6, true);
  ASSERT_FALSE(again.ok());
  // The error carries more text before the fixed ending, and callers recognise a taken name by
  // that ending.
  EXPECT_TRUE(again.error().ends_with(shell::fs::FILE_EXISTS_ERROR)) << again.error();
  EXPECT_EQ(read_text(f), "first");
  EXPECT_EQ(names_in(d), std::vector<std::string>{"shot.png"});
  std::system(("rm -rf '" + d + "'").c_str());
}

TEST_F(FsService, CreateNewWritesRefuseATakenName) {
  auto* fs = app.service("fs");
  std::string path = shell::picture_dir() + "/exclusive.png";
  // Clears anything left by an earlier run, which would make the first exclusive write fail.
  unlink(path.c_str());
  auto first = call(app, "fs", "write_file", {{"path", path}, {"data", {1}}, {"createNew", true}});
  ASSERT_TRUE(first.ok) << first.text;
  auto second = call(app, "fs", "write_file", {{"path", path}, {"data", {2}}, {"createNew", true}});
  EXPECT_FALSE(second.ok);
  EXPECT_NE(second.text.find(shell::fs::FILE_EXISTS_ERROR), std::string::npos) << second.text;

  // Scheme parameters are given as text, so the flag is the string "true" here and a JSON boolean
  // in the calls above.
  shell::SchemeRequest w{"write_file", {{"path", path}, {"createNew", "true"}}, "POST", "xyz", "overlay"};
  shell::SchemeResponse res;
  ASSERT_TRUE(fs->handle_scheme(app, w, res));
  EXPECT_EQ(res.status, 409) << res.body;
  // Still the single byte 1 from the first write, so neither refused attempt touched the file.
  EXPECT_EQ(read_text(path), std::string(1, '\x01'));
  // The same request without the flag replaces the file, which shows that the 409 came from the
  // flag and not from the window or path.
  shell::SchemeRequest plain{"write_file", {{"path", path}}, "POST", "xyz", "overlay"};
  ASSERT_TRUE(fs->handle_scheme(app, plain, res));
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(read_text(path), "xyz");
}

}  // namespace
