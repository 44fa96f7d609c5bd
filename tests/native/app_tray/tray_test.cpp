// Tray menu order and actions, the quit that waits for the page, and the private icon file.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/tray/tray.hpp"
#include "shortcuts/handlers.hpp"
#include "support/fake_window.hpp"
#include "support/xvfb.hpp"

namespace fs = std::filesystem;
using namespace vorn::tray;

namespace {

// Calls with an effect are written to one log as text, in order, so a test can compare the whole
// sequence at once. A JSON null payload shows up as the word null.
class TrayApp : public shell::App {
 public:
  const shell::Manifest& manifest() const override { return manifest_; }
  const std::vector<std::string>& args() const override { return args_; }
  // Clearing has_main makes the main window disappear for the code under test, which is how the
  // tests play the case with no page to ask.
  shell::Window* window(const std::string& label) override { return has_main && label == "main" ? &main_ : nullptr; }
  std::vector<shell::Window*> windows() override { return {}; }
  vorn::Result<shell::Window*> create_window(const shell::WindowConfig&) override { return vorn::err("no"); }
  void emit(const std::string& event, const shell::json& payload) override { log.push_back("emit " + event + " " + payload.dump()); }
  void emit_to(const std::string& label, const std::string& event, const shell::json& payload) override {
    log.push_back("emit_to " + label + " " + event + " " + payload.dump());
  }
  ListenerId listen(const std::string&, std::function<void(const shell::json&)>) override { return 0; }
  void unlisten(ListenerId) override {}
  void spawn(std::function<void()> task) override {
    // The task is recorded but not run, so a quick capture ends at this entry and no real capture
    // starts.
    log.push_back("spawn");
    (void)task;
  }
  void exit(int code) override { log.push_back("exit " + std::to_string(code)); }
  void restart() override {}
  bool allowed(const std::string&, const std::string&) const override { return true; }
  shell::Service* service(const std::string&) override { return nullptr; }

  bool has_main = true;
  std::vector<std::string> log;
  fakes::FakeWindow main_{"main"};
  shell::Manifest manifest_;
  std::vector<std::string> args_;
};

// GTK is started once for the suite on a virtual display, while each test gets a fresh TrayApp and
// therefore an empty log.
class Tray : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    x_ = new testx::Xvfb();
    if (x_->ok()) {
      setenv("DISPLAY", x_->display().c_str(), 1);
      // gtk_init_check reports a missing display through its result, where gtk_init would end the
      // process. DISPLAY must be set before it.
      gtk_ok_ = gtk_init_check(nullptr, nullptr);
    }
  }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }
  void SetUp() override {
    if (!gtk_ok_) GTEST_SKIP() << "no display for GTK";
    // capture_hooks returns a reference to shared state. The replacement holds this fixture's
    // pointer, so the old hooks must be put back before the fixture is destroyed.
    saved_ = vorn::shortcuts::capture_hooks();
    vorn::shortcuts::capture_hooks().show_main_window = [this](shell::App&) { app_.log.push_back("show"); };
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp. Without this check an empty saved_ would then
    // overwrite the real hooks.
    if (gtk_ok_) vorn::shortcuts::capture_hooks() = saved_;
  }
  // Runs the main loop by hand for up to 400 rounds of 5 ms, about two seconds. The inner loop
  // handles whatever is ready without blocking, so done is looked at again after each round, and a
  // condition that stays false ends the wait instead of hanging.
  void spin_until(const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      usleep(5000);
    }
  }
  static inline testx::Xvfb* x_ = nullptr;
  static inline bool gtk_ok_ = false;
  TrayApp app_;
  vorn::shortcuts::CaptureHooks saved_;
};

TEST_F(Tray, MenuHasTheEntriesInOrder) {
  auto menu = build_tray_menu(app_);
  ASSERT_TRUE(menu.ok());
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu.value()));
  std::vector<std::string> seen;
  for (GList* l = children; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      seen.push_back("---");
      continue;
    }
    EXPECT_TRUE(gtk_widget_is_sensitive(w));
    seen.push_back(std::string(gtk_widget_get_name(w)) + "=" + gtk_menu_item_get_label(GTK_MENU_ITEM(w)));
  }
  // This frees the list cells only; the widgets still belong to the menu, which is destroyed at
  // the end.
  g_list_free(children);
  EXPECT_EQ(seen, (std::vector<std::string>{"show=Show", "quick_capture=Quick Capture", "capture=New Screenshot (Open)",
                                            "check_for_updates=Check for Updates\u2026", "---", "quit=Quit"}));
  gtk_widget_destroy(menu.value());
}

// Opening a capture first shows the window and then tells the page, in that order. Without a main
// window the show hook is still called but the event is left out. The id "Show" adds nothing to
// the log.
TEST_F(Tray, EntryActions) {
  handle_tray_menu_event(app_, "show");
  handle_tray_menu_event(app_, "capture");
  handle_tray_menu_event(app_, "check_for_updates");
  handle_tray_menu_event(app_, "quick_capture");
  handle_tray_menu_event(app_, "Show");  // ids match exactly
  EXPECT_EQ(app_.log, (std::vector<std::string>{"show", "show", "emit tray-capture null", "show",
                                                "emit check-for-updates null", "spawn"}));
  app_.log.clear();
  app_.has_main = false;
  handle_tray_menu_event(app_, "capture");
  EXPECT_EQ(app_.log, std::vector<std::string>{"show"});
}

TEST_F(Tray, IconClickShowsOnlyOnLeftRelease) {
  // The second value is the mouse button, 1 for left and 3 for right, and the third is true for a
  // release. A press, a right release and a double click must each leave the log empty.
  handle_tray_icon_event(app_, {TrayIconEvent::Kind::Click, 1, false});
  handle_tray_icon_event(app_, {TrayIconEvent::Kind::Click, 3, true});
  handle_tray_icon_event(app_, {TrayIconEvent::Kind::DoubleClick, 1, true});
  EXPECT_TRUE(app_.log.empty());
  handle_tray_icon_event(app_, {TrayIconEvent::Kind::Click, 1, true});
  EXPECT_EQ(app_.log, std::vector<std::string>{"show"});
}

TEST_F(Tray, QuitWaitsForThePageAnswer) {
  auto menu = build_tray_menu(app_);
  ASSERT_TRUE(menu.ok());
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu.value()));
  // Quit is the last child of the menu, as the order test above checks.
  GtkWidget* quit = GTK_WIDGET(g_list_last(children)->data);
  g_list_free(children);
  // Activating the item emits its signal, so the handler connected by build_tray_menu is tested
  // without opening the menu.
  gtk_menu_item_activate(GTK_MENU_ITEM(quit));
  EXPECT_EQ(app_.log, std::vector<std::string>{"emit_to main vorn-flush-library null"});
  quit_after_library_flush(app_);  // a second request while waiting changes nothing
  EXPECT_EQ(app_.log.size(), 1u);
  // The answer returns true because a request was waiting, and it runs the exit before returning,
  // so the log can be read at once.
  EXPECT_TRUE(library_flushed(app_));
  EXPECT_EQ(app_.log.back(), "exit 0");
  EXPECT_FALSE(library_flushed(app_));  // a late answer does not quit twice
  spin_until([] { return false; });     // the cancelled time-out never fires
  EXPECT_EQ(std::count(app_.log.begin(), app_.log.end(), "exit 0"), 1);
  gtk_widget_destroy(menu.value());
}

TEST_F(Tray, QuitEndsAfterTheWaitWithoutAnAnswer) {
  // The 30 ms wait lies well inside the two seconds of spin_until. Here the time-out does what the
  // page's answer did in the test before.
  quit_after_library_flush(app_, std::chrono::milliseconds(30));
  ASSERT_EQ(app_.log, std::vector<std::string>{"emit_to main vorn-flush-library null"});
  spin_until([&] { return app_.log.size() > 1; });
  EXPECT_EQ(app_.log.back(), "exit 0");
  // The time-out has used up the request, so an answer that comes now finds nothing waiting.
  EXPECT_FALSE(library_flushed(app_));

  app_.log.clear();
  app_.has_main = false;  // nobody to ask
  // With no window the exit is logged before the call returns, and no main loop has to run.
  quit_after_library_flush(app_);
  EXPECT_EQ(app_.log, std::vector<std::string>{"exit 0"});
}

TEST_F(Tray, AnEndOfTheLoopWithoutAQuitStillWaitsForThePage) {
  after_library_flush(app_, [] {});  // whatever came before, a new request
  EXPECT_TRUE(library_flushed(app_));
  app_.log.clear();
  // No spin_until is needed, since the call itself blocks until the wait is over. The log holds no
  // exit entry: the loop has ended already, so only the page's flush is asked for.
  flush_library_at_shutdown(app_, std::chrono::milliseconds(30));  // returns after the wait
  EXPECT_EQ(app_.log, std::vector<std::string>{"emit_to main vorn-flush-library null"});

  // Behind a quit that waited already, nothing more is asked.
  quit_after_library_flush(app_);
  EXPECT_TRUE(library_flushed(app_));
  app_.log.clear();
  flush_library_at_shutdown(app_);
  EXPECT_TRUE(app_.log.empty());
}

// ---- icon file --------------------------------------------------------------------------------

std::vector<uint8_t> decode_png(const std::string& path, png_uint_32& w, png_uint_32& h) {
  FILE* f = std::fopen(path.c_str(), "rb");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_read_info(png, info);
  w = png_get_image_width(png, info);
  h = png_get_image_height(png, info);
  // Four bytes a pixel, so 32 by 32 gives 4096. The rows are read with no conversion set, which
  // means the file must really hold 8-bit RGBA for the comparison with the input to work.
  std::vector<uint8_t> out(w * h * 4);
  for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, out.data() + y * w * 4, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return out;
}

struct TempDir {
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a string literal.
    char t[] = "/tmp/vorn-tray-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

TEST(TrayIconFile, WrittenAsPngInAPrivateFolder) {
  std::vector<uint8_t> rgba(32 * 32 * 4);
  // The values wrap at 256, so byte 37 holds 259 - 256 = 3. Neighbouring bytes and neighbouring
  // rows differ, which makes swapped channels, a shifted row or colours changed by alpha show up.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7);
  auto png = encode_icon_png(rgba, 32, 32);
  ASSERT_TRUE(png.ok()) << png.error();
  TempDir tmp;
  auto dir = private_dir_in(tmp.path, "vorn-screenshot");
  ASSERT_TRUE(dir.ok()) << dir.error();
  auto path = write_icon_file(dir.value(), png.value());
  ASSERT_TRUE(path.ok()) << path.error();
  struct stat st;
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  png_uint_32 w, h;
  // This call also fills w and h, so it must come before the two size checks.
  EXPECT_EQ(decode_png(path.value(), w, h), rgba);
  EXPECT_EQ(w, 32u);
  EXPECT_EQ(h, 32u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.value()), fs::directory_iterator()), 1);  // no temp left

  // A 32 by 32 picture needs 4096 bytes; a buffer of 100 must be refused rather than read past its
  // end.
  EXPECT_FALSE(encode_icon_png(std::vector<uint8_t>(100), 32, 32).ok());
}

TEST(TrayIconFile, ExistingFolderIsTightenedAndALinkIsRefused) {
  TempDir tmp;
  std::string loose = tmp.path + "/loose";
  ASSERT_EQ(mkdir(loose.c_str(), 0777), 0);
  // The umask may have taken bits away from the mode given to mkdir; chmod ignores it, so the
  // folder really starts at 0777.
  chmod(loose.c_str(), 0777);
  ASSERT_TRUE(private_dir_in(tmp.path, "loose").ok());
  struct stat st;
  ASSERT_EQ(stat(loose.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::string target = tmp.path + "/elsewhere";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(symlink(target.c_str(), (tmp.path + "/link").c_str()), 0);
  // The target is a real folder with mode 0700, so only the link itself can be the reason for the
  // refusal.
  EXPECT_FALSE(private_dir_in(tmp.path, "link").ok());
  std::ofstream(tmp.path + "/file") << "x";
  EXPECT_FALSE(private_dir_in(tmp.path, "file").ok());
}

}  // namespace

namespace {

TEST_F(Tray, BuildTrayRegistersTheIndicatorAndItsIcon) {
  TempDir runtime;
  // The icon folder is created below XDG_RUNTIME_DIR, so it has to point at the temporary folder
  // before build_tray runs.
  setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  app_.manifest_.identifier = "com.vorn.screenshot";
  app_.manifest_.default_icon_rgba.assign(32 * 32 * 4, 0x80);
  auto s = build_tray(app_);
  ASSERT_TRUE(s.ok()) << s.error();
  // build_tray leaves its result in the application's state, from where the indicator and the
  // icon's path can be read after it returns.
  auto tray = app_.state<TrayIcon>();
  ASSERT_TRUE(tray);
  EXPECT_NE(tray->indicator, nullptr);
  EXPECT_EQ(tray->icon_path, runtime.path + "/vorn-screenshot/vorn-screenshot-tray.png");
  EXPECT_TRUE(fs::exists(tray->icon_path));

  app_.manifest_.default_icon_rgba.clear();  // no picture: the setup fails
  EXPECT_FALSE(build_tray(app_).ok());
}

}  // namespace
