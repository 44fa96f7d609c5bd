#pragma once
// Opens addresses and folders with the desktop's opener. The address is handed over as one
// argument of an argv array; no shell ever sees it.
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace shell::opener {

// Patterns such as "mailto:*" and "https://*"; "*" matches any run of characters. The scheme of
// the address is compared without regard to letter case.
class UrlScope {
 public:
  explicit UrlScope(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}
  bool allows(const std::string& url) const;

 private:
  std::vector<std::string> patterns_;
};

}  // namespace shell::opener

namespace vorn {
// `program` is the desktop opener; tests pass a recorder in its place.
std::unique_ptr<shell::Service> make_opener_service(std::string program = "xdg-open");
}
