#pragma once
// Message, open and save dialogs for the page, and a blocking folder pick for native commands.
// Whatever the user picks in open or save joins the file-access scope for the rest of the run.
//
// Test back end: the command-line flag "--test-dialogs=<dir>" replaces every GTK dialog.
//  - Each dialog appends one JSON line {"dialog": "message"|"open"|"save"|"folder", "args": {...}}
//    to <dir>/dialogs.jsonl, so a test can check titles, messages, filters and default paths.
//  - Answers are taken one per dialog from the top of the text file <dir>/answers (one line each,
//    the line is removed when used): "cancel" cancels (or chooses the declining button of a
//    message); any other line is the chosen button of a message ("Yes", "No", "Ok", "Cancel" or a
//    custom label) or the chosen path (several for a multiple open, separated by "|").
//  - With no line waiting: a message answers its confirming button, save answers
//    <dir>/<file name of defaultPath, or "untitled">, open cancels, a folder pick answers <dir>.
#include <memory>
#include <optional>
#include <string>

#include "shell/shell.hpp"

namespace shell::dialog {

// Blocks until the user picks a folder (nullopt when cancelled). Runs the dialog on the main
// thread; may be called from any thread. Nothing joins the file-access scope.
std::optional<std::string> pick_folder(App& app, const std::string& parent_label = "main");

// The folder a save dialog opens in: that of the default path when it is an existing folder, else
// Pictures, else HOME; never the working folder the program happened to start in.
std::string save_folder_for(const std::string& default_path);

}  // namespace shell::dialog

namespace vorn {
std::unique_ptr<shell::Service> make_dialog_service();
}
