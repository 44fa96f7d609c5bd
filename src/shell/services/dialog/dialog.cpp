/*
 * Runs the page's message, open and save dialogs and the native folder pick, each blocking until
 * it is answered. DialogService::handle picks the operation, and paths from open and save are
 * added to the fs service's scope before the page receives them. Each dialog first looks at test_,
 * filled by init from the command line, and only without it reaches GTK. The page operations call
 * GTK directly and so need the main thread, while folder moves itself there with call_on_main.
 */
#include "shell/services/dialog/dialog.hpp"

#include <gtk/gtk.h>

#include <fstream>
#include <sstream>

#include "shell/services/fs/fs.hpp"
#include "shell/services/path/path.hpp"

namespace shell::dialog {

namespace {

// A missing key or a value of another type reads as false. The contains check must come first,
// because indexing a const json with an absent key is undefined.
bool flag_arg(const json& a, const char* key) {
  return a.contains(key) && a[key].is_boolean() && a[key].get<bool>();
}

// Missing, wrongly typed and empty values all come back as "", so callers can treat "" as not
// given.
std::string text_arg(const json& a, const char* key) {
  return a.contains(key) && a[key].is_string() ? a[key].get<std::string>() : "";
}

struct Button {
  std::string result;  // what the page receives
  std::string label;   // what the user sees
};

// The order of the buttons carries meaning: message numbers its GTK responses by position and
// makes the last button the default.
struct ButtonSet {
  std::vector<Button> buttons;  // in display order, confirming one last
  std::string declined;         // answer when the dialog is closed
  std::string confirmed;
};

// Accepts an object with custom labels or the name of a preset. For example {"ok": "Save", "no":
// "Discard"} gives the buttons Discard and Save, with "Save" confirming and "Discard" as the
// answer when the dialog is closed.
ButtonSet buttons_of(const json& spec) {
  ButtonSet s;
  if (spec.is_object()) {
    std::string ok = text_arg(spec, "ok").empty() ? "Ok" : text_arg(spec, "ok");
    if (spec.contains("cancel") && spec["cancel"].is_string()) s.buttons.push_back({spec["cancel"], spec["cancel"]});
    if (spec.contains("no") && spec["no"].is_string()) s.buttons.push_back({spec["no"], spec["no"]});
    s.buttons.push_back({ok, ok});
    s.confirmed = ok;
    // With ok as the only button there is nothing to decline with, so closing the dialog gives the
    // same answer as pressing it.
    s.declined = s.buttons.size() > 1 ? s.buttons.front().result : ok;
    return s;
  }
  // Anything that is neither object nor string, such as the null passed when the page names no
  // buttons, falls back to a single Ok; so does an unknown name.
  std::string kind = spec.is_string() ? spec.get<std::string>() : "Ok";
  // The underscore in a label marks the GTK keyboard mnemonic. It is kept out of the result, so
  // the page gets "Cancel" and not "_Cancel".
  if (kind == "OkCancel") s.buttons = {{"Cancel", "_Cancel"}, {"Ok", "_OK"}};
  else if (kind == "YesNo") s.buttons = {{"No", "_No"}, {"Yes", "_Yes"}};
  else if (kind == "YesNoCancel") s.buttons = {{"Cancel", "_Cancel"}, {"No", "_No"}, {"Yes", "_Yes"}};
  else s.buttons = {{"Ok", "_OK"}};
  s.confirmed = s.buttons.back().result;
  s.declined = s.buttons.front().result;
  return s;
}

// ---- test back end ---------------------------------------------------------------------------
class TestDialogs {
 public:
  explicit TestDialogs(std::string dir) : dir_(std::move(dir)) {}

  // The next queued answer, if any.
  std::optional<std::string> next(const std::string& dialog, const json& args) {
    // The dialog is logged even when no answer is waiting. The stream is a temporary, so the line
    // is flushed and the file closed at the end of this statement.
    std::ofstream(dir_ + "/dialogs.jsonl", std::ios::app) << json{{"dialog", dialog}, {"args", args}}.dump() << "\n";
    std::ifstream in(dir_ + "/answers");
    if (!in) return std::nullopt;
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Closed before the same file is opened again for truncation below.
    in.close();
    if (lines.empty()) return std::nullopt;
    std::string first = lines.front();
    std::ofstream out(dir_ + "/answers", std::ios::trunc);
    // Puts back all but the used line: from "cancel" and "Yes", this call returns "cancel" and
    // leaves "Yes" for the next dialog. An empty line still counts as an answer.
    for (std::size_t i = 1; i < lines.size(); ++i) out << lines[i] << "\n";
    return first;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Empty pieces are dropped, so "/a||/b" gives /a and /b. An empty line gives no paths, which
// handle treats as a cancelled dialog.
std::vector<std::string> split_paths(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  for (std::string p; std::getline(ss, p, '|');)
    if (!p.empty()) out.push_back(p);
  return out;
}

// ---- GTK -------------------------------------------------------------------------------------
GtkWindow* parent_of(App& app, const std::string& label) {
  // An unknown window label gives null, and the dialog then opens without a parent.
  Window* w = app.window(label);
  return w ? w->gtk_window() : nullptr;
}

void add_filters(GtkFileChooser* chooser, const json& filters) {
  if (!filters.is_array()) return;
  for (auto& f : filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
    if (f.contains("extensions") && f["extensions"].is_array())
      for (auto& e : f["extensions"]) {
        if (!e.is_string()) continue;
        std::string ext = e.get<std::string>();
        std::string upper = ext;
        // GTK patterns are case-sensitive, so each extension is added as given and in upper case:
        // "png" gives *.png and *.PNG.
        for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
      }
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Blocks in a nested GTK loop and destroys the dialog on every outcome, so the caller must not use
// the widget afterwards. Any response other than accept gives an empty list.
std::vector<std::string> run_chooser(GtkWidget* dialog) {
  std::vector<std::string> out;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    // GTK hands over both the list and its strings: each name is copied and freed here, and the
    // list nodes after the loop.
    for (GSList* l = files; l; l = l->next) {
      out.emplace_back(static_cast<char*>(l->data));
      g_free(l->data);
    }
    g_slist_free(files);
  }
  gtk_widget_destroy(dialog);
  return out;
}

// The accept button must keep GTK_RESPONSE_ACCEPT, since run_chooser tests for exactly that. An
// empty title is passed as null.
GtkWidget* chooser(App& app, const std::string& label, const std::string& title, GtkFileChooserAction action,
                   const char* accept) {
  return gtk_file_chooser_dialog_new(title.empty() ? nullptr : title.c_str(), parent_of(app, label), action, "_Cancel",
                                     GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
}

class DialogService final : public Service {
 public:
  std::string name() const override { return "dialog"; }

  // A flag with nothing after the equals sign is ignored, and when it is given several times the
  // last one counts. "--test-dialogs=/tmp/d" makes /tmp/d the test folder.
  vorn::Status init(App& app) override {
    const std::string flag = "--test-dialogs=";
    for (auto& a : app.args())
      if (a.rfind(flag, 0) == 0 && a.size() > flag.size()) test_.emplace(a.substr(flag.size()));
    return {};
  }

  bool handle(App& app, const std::string& op, Request& req) override {
    if (op == "message") {
      req.responder.resolve(message(app, req.window_label, req.args));
    } else if (op == "open") {
      auto picked = open(app, req.window_label, req.args);
      bool directory = flag_arg(req.args, "directory");
      // The scope is widened before the answer goes out, so the page can use the path as soon as
      // it has it.
      join_scope(app, picked, directory);
      if (picked.empty()) req.responder.resolve(nullptr);
      else if (flag_arg(req.args, "multiple")) req.responder.resolve(picked);
      else req.responder.resolve(picked.front());
    } else if (op == "save") {
      auto picked = save(app, req.window_label, req.args);
      // The chosen file need not exist yet, because the scope resolves whatever part of the path
      // does.
      join_scope(app, picked, false);
      if (picked.empty()) req.responder.resolve(nullptr);
      else req.responder.resolve(picked.front());
    } else {
      return false;
    }
    return true;
  }

  std::optional<std::string> folder(App& app, const std::string& label) {
    if (test_) {
      auto line = test_->next("folder", json::object());
      if (!line) return test_->dir();
      if (*line == "cancel") return std::nullopt;
      return *line;
    }
    std::optional<std::string> out;
    // This can be reached from any thread, so the widget is built, run and destroyed inside a
    // single call on the main thread.
    call_on_main([&] {
      auto picked = run_chooser(chooser(app, label, "", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select"));
      if (!picked.empty()) out = picked.front();
    });
    return out;
  }

 private:
  // A picked folder opens everything below it, a picked file only itself. Without an fs service
  // there is no scope to widen and the picks are still returned.
  static void join_scope(App& app, const std::vector<std::string>& picked, bool directory) {
    auto* fs = app.service_as<fs::FsService>("fs");
    if (!fs) return;
    for (auto& p : picked) {
      if (directory) fs->scope().allow_directory(p);
      else fs->scope().allow_file(p);
    }
  }

  std::string message(App& app, const std::string& label, const json& a) {
    ButtonSet set = buttons_of(a.contains("buttons") ? a["buttons"] : json(nullptr));
    if (test_) {
      auto line = test_->next("message", a);
      if (!line) return set.confirmed;
      // A queued line goes back as it stands, without being checked against the buttons of this
      // message.
      return *line == "cancel" ? set.declined : *line;
    }
    std::string kind = text_arg(a, "kind");
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                          : kind == "error" ? GTK_MESSAGE_ERROR
                                            : GTK_MESSAGE_INFO;
    std::string title = text_arg(a, "title");
    // The text goes through "%s" because GTK treats this argument as a printf format; a message
    // such as "50% done" would otherwise be misread.
    GtkWidget* d = gtk_message_dialog_new(parent_of(app, label), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                          text_arg(a, "message").c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.empty() ? app.manifest().product_name.c_str() : title.c_str());
    // Responses count from 1, as GTK keeps negative numbers for its own. For YesNoCancel, Cancel
    // is 1, No is 2 and Yes is 3, so response 2 reads buttons[1], "No".
    for (std::size_t i = 0; i < set.buttons.size(); ++i)
      gtk_dialog_add_button(GTK_DIALOG(d), set.buttons[i].label.c_str(), static_cast<int>(i) + 1);
    gtk_dialog_set_default_response(GTK_DIALOG(d), static_cast<int>(set.buttons.size()));
    int r = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    if (r >= 1 && r <= static_cast<int>(set.buttons.size())) return set.buttons[static_cast<std::size_t>(r) - 1].result;
    // Closing the window or pressing Escape gives a negative GTK response, outside the button
    // range, and counts as declining.
    return set.declined;
  }

  std::vector<std::string> open(App& app, const std::string& label, const json& a) {
    bool directory = flag_arg(a, "directory");
    if (test_) {
      auto line = test_->next("open", a);
      if (!line || *line == "cancel") return {};
      return split_paths(*line);
    }
    std::string title = text_arg(a, "title");
    GtkWidget* d = chooser(app, label, title.empty() ? (directory ? "Select Folder" : "Open") : title,
                           directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                           directory ? "_Select" : "_Open");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), flag_arg(a, "multiple"));
    add_filters(GTK_FILE_CHOOSER(d), a.contains("filters") ? a["filters"] : json(nullptr));
    std::string def = text_arg(a, "defaultPath");
    // A relative default path is ignored. An existing folder is opened itself; for anything else
    // the chooser goes to its parent and selects the name.
    if (!def.empty() && def[0] == '/') {
      if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), def.c_str());
      else gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(d), def.c_str());
    }
    return run_chooser(d);
  }

  std::vector<std::string> save(App& app, const std::string& label, const json& a) {
    std::string def = text_arg(a, "defaultPath");
    if (test_) {
      auto line = test_->next("save", a);
      if (line && *line == "cancel") return {};
      // The line is one path here and is not split at "|", unlike in open.
      if (line) return {*line};
      std::string name = path::basename(def);
      return {test_->dir() + "/" + (name.empty() ? "untitled" : name)};
    }
    std::string title = text_arg(a, "title");
    GtkWidget* d = chooser(app, label, title.empty() ? "Save" : title, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
    add_filters(GTK_FILE_CHOOSER(d), a.contains("filters") ? a["filters"] : json(nullptr));
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), save_folder_for(def).c_str());
    std::string name = def.empty() ? "" : path::basename(def);
    // The name is only suggested in the entry field, which also works for a file that does not
    // exist yet.
    if (!name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), name.c_str());
    return run_chooser(d);
  }

  // Empty means real GTK dialogs. It is set in init and only read as a switch afterwards.
  std::optional<TestDialogs> test_;
};

}  // namespace

// For "/home/u/Docs/a.txt" this gives /home/u/Docs if that folder exists. A bare "a.txt" has no
// folder to offer and goes on to Pictures.
std::string save_folder_for(const std::string& default_path) {
  auto is_dir = [](const std::string& d) { return !d.empty() && d[0] == '/' && g_file_test(d.c_str(), G_FILE_TEST_IS_DIR); };
  if (!default_path.empty() && default_path[0] == '/') {
    std::string dir = path::dirname(default_path);
    if (is_dir(dir)) return dir;
  }
  if (std::string pictures = picture_dir(); is_dir(pictures)) return pictures;
  return home_dir();
}

std::optional<std::string> pick_folder(App& app, const std::string& parent_label) {
  // The cast gives null for a missing service as well as for one of another class; the caller then
  // sees the same nullopt as for a cancelled dialog.
  auto* s = dynamic_cast<DialogService*>(app.service("dialog"));
  if (!s) return std::nullopt;
  return s->folder(app, parent_label);
}

}  // namespace shell::dialog

namespace vorn {
std::unique_ptr<shell::Service> make_dialog_service() { return std::make_unique<shell::dialog::DialogService>(); }
}  // namespace vorn
