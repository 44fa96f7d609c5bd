// The real GTK dialogs under a private X server, answered by clicking their buttons.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>

#include "fake_app.hpp"
#include "shell/services/dialog/dialog.hpp"
#include "shell/services/fs/fs.hpp"
#include "support/xvfb.hpp"

using namespace testsvc;

namespace {

// Polls the toplevels and lets `act` answer a shown dialog, again on every tick while the dialog
// stays (a file chooser may drop an answer given while it is still loading), until the call that
// opened it has returned. Gives up after 5 s, closing every dialog, so a failure cannot hang.
class Answerer {
 public:
  explicit Answerer(std::function<bool(GtkWindow*)> act) : state_(std::make_shared<State>()) {
    state_->act = std::move(act);
    auto* keep = new std::shared_ptr<State>(state_);
    g_timeout_add_full(G_PRIORITY_DEFAULT, 50, tick, keep,
                       [](gpointer d) { delete static_cast<std::shared_ptr<State>*>(d); });
  }
  ~Answerer() { state_->over = true; }
  bool acted() const { return state_->acted; }

 private:
  struct State {
    std::function<bool(GtkWindow*)> act;
    bool acted = false, over = false;
    int ticks = 0;
  };
  static gboolean tick(gpointer data) {
    auto& st = **static_cast<std::shared_ptr<State>*>(data);
    if (st.over) return G_SOURCE_REMOVE;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      if (!gtk_widget_get_mapped(GTK_WIDGET(l->data))) continue;
      if (++st.ticks > 100) {
        if (GTK_IS_DIALOG(l->data)) gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_NONE);
      } else if (st.act(GTK_WINDOW(l->data))) {
        st.acted = true;
        break;
      }
    }
    g_list_free(all);
    return G_SOURCE_CONTINUE;
  }
  std::shared_ptr<State> state_;
};

TEST(GtkDialogs, MessageButtonsAndSaveChooser) {
  testx::Xvfb x;
  if (!x.ok()) GTEST_SKIP() << "no Xvfb";
  setenv("DISPLAY", x.display().c_str(), 1);
  // No session bus: GDBus would end the process with SIGTERM when an autolaunched bus goes away.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  FakeApp app;
  app.add(vorn::make_fs_service());
  app.add(vorn::make_dialog_service());

  json ask = {{"title", "Confirm Delete"}, {"message", "Delete screenshot \"S\"?"}, {"kind", "warning"},
              {"buttons", "YesNo"}};
  std::string seen_title;
  {
  Answerer ans(
      [&](GtkWindow* w) {
        if (!GTK_IS_MESSAGE_DIALOG(w)) return false;
        seen_title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
        GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(w), 1);
        if (!no || std::string(gtk_button_get_label(GTK_BUTTON(no))) != "_No") return false;
        gtk_button_clicked(GTK_BUTTON(no));
        return true;
      });
  EXPECT_EQ(call(app, "dialog", "message", ask).value(), "No");
  EXPECT_TRUE(ans.acted());
  EXPECT_EQ(seen_title, "Confirm Delete");
  }
  {
  Answerer ans(
      [](GtkWindow* w) {
        if (!GTK_IS_MESSAGE_DIALOG(w)) return false;
        gtk_window_close(w);
        return true;
      });
  EXPECT_EQ(call(app, "dialog", "message", ask).value(), "No");  // closed = declined
  EXPECT_TRUE(ans.acted());
  }

  std::string dir = make_temp_dir();
  std::string proposed, folder;
  {
  Answerer ans(
      [&](GtkWindow* w) {
        if (!GTK_IS_FILE_CHOOSER_DIALOG(w)) return false;
        auto* fc = GTK_FILE_CHOOSER(w);
        if (folder.empty()) {
          // The folder is known once the chooser has loaded it.
          char* cur = gtk_file_chooser_get_current_folder(fc);
          if (!cur) return false;
          folder = cur;
          g_free(cur);
          char* name = gtk_file_chooser_get_current_name(fc);
          proposed = name ? name : "";
          g_free(name);
        }
        gtk_file_chooser_set_current_name(fc, "chosen.png");
        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
        return true;
      });
  auto saved = call(app, "dialog", "save",
                    {{"defaultPath", dir + "/vornscreenshot_2026-12-14_05-30-12.png"},
                     {"filters", {{{"name", "PNG Image"}, {"extensions", {"png"}}}}}});
  EXPECT_TRUE(ans.acted());
  EXPECT_EQ(proposed, "vornscreenshot_2026-12-14_05-30-12.png");
  EXPECT_EQ(folder, dir);
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.value(), dir + "/chosen.png");
  EXPECT_TRUE(call(app, "fs", "write_file", {{"path", dir + "/chosen.png"}, {"data", {1}}}).ok);
  }
  {
  Answerer ans(
      [](GtkWindow* w) {
        if (!GTK_IS_FILE_CHOOSER_DIALOG(w)) return false;
        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
        return true;
      });
  EXPECT_EQ(call(app, "dialog", "save", {{"defaultPath", "x.png"}}).text, "null");
  EXPECT_TRUE(ans.acted());
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
