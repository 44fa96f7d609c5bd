#pragma once
// Path functions for the page, and the named base folders shared with the file-access service.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace shell::path {

// "Download", "Picture", "Desktop", "Home", "Temp", "AppLocalData" → absolute folder; nullopt when
// the name is unknown or the folder cannot be determined.
std::optional<std::string> base_directory(const std::string& name, const std::string& identifier);

// Lexical clean-up: "." dropped, ".." folds its parent, repeated "/" joined. Keeps a leading "/".
std::string normalize(const std::string& p);
// Appends each part; an absolute part replaces what came before. Normalized.
std::string join(const std::vector<std::string>& parts);
std::string basename(const std::string& p);
std::string dirname(const std::string& p);  // "" when there is none
std::string extname(const std::string& p);  // without the dot; "" when there is none

}  // namespace shell::path

namespace vorn {
std::unique_ptr<shell::Service> make_path_service();
}
