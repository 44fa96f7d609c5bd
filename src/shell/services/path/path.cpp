/*
 * Works on paths as text and looks up the named base folders. join and normalize produce cleaned
 * paths, while basename, dirname and extname take one apart after dropping trailing slashes. The
 * service maps page operations onto these functions; only "resolve" and the base folders bring in
 * surroundings such as the working folder. Nothing here follows symbolic links, so "a/link/.."
 * becomes "a" wherever the link points.
 */
#include "shell/services/path/path.hpp"

#include <unistd.h>

#include "shell/args.hpp"

namespace shell::path {

std::optional<std::string> base_directory(const std::string& name, const std::string& identifier) {
  std::string dir;
  if (name == "Download") {
    // Called before the folder is looked up; the other names have no such step.
    ensure_download_dir();
    dir = download_dir();
  }
  else if (name == "Picture") dir = picture_dir();
  else if (name == "Desktop") dir = desktop_dir();
  else if (name == "Home") dir = home_dir();
  else if (name == "Temp") dir = temp_dir();
  else if (name == "AppLocalData") dir = app_local_data_dir(identifier);
  else return std::nullopt;
  // A folder that is not absolute would silently turn into a path relative to the working folder.
  if (dir.empty() || dir[0] != '/') return std::nullopt;
  return normalize(dir);
}

// Splits at "/" and keeps the surviving parts as a stack: "/a/./b//../c" pushes a and b, pops b,
// pushes c and gives "/a/c".
std::string normalize(const std::string& p) {
  bool absolute = !p.empty() && p[0] == '/';
  std::vector<std::string> parts;
  std::size_t i = 0;
  // The bound includes p.size() so that an empty or slash-ended input gets a last, empty part,
  // which is skipped; i then passes the end and the loop stops.
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string c = p.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      // At the root ".." has nowhere to go and is dropped: "/../a" gives "/a". A relative path
      // keeps it: "a/../../b" gives "../b". A kept ".." is never popped by the next one.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(c);
      continue;
    }
    parts.push_back(c);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += "/";
    out += parts[k];
  }
  // Reached by relative input that cancels out, such as "a/..", and by empty input.
  if (out.empty()) out = ".";
  return out;
}

// For "/a", "b", "/c", "d" the third part discards "/a/b", giving "/c/d". Empty parts are skipped,
// and with nothing left the answer is ".".
std::string join(const std::vector<std::string>& parts) {
  std::string acc;
  for (auto& part : parts) {
    if (part.empty()) continue;
    if (part[0] == '/' || acc.empty()) acc = part;
    else acc += "/" + part;
  }
  return acc.empty() ? "." : normalize(acc);
}

// Stops at one character, so "/" and "///" both stay the root instead of becoming empty.
static std::string trim_trailing(const std::string& p) {
  std::string s = p;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string basename(const std::string& p) {
  std::string s = trim_trailing(p);
  if (s == "/") return "";
  auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::string dirname(const std::string& p) {
  std::string s = trim_trailing(p);
  if (s == "/") return "";
  auto slash = s.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return s.substr(0, slash);
}

// Takes the last dot only: "a.tar.gz" gives "gz". A leading dot marks a hidden name, so ".profile"
// has no extension.
std::string extname(const std::string& p) {
  std::string b = basename(p);
  auto dot = b.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return b.substr(dot + 1);
}

namespace {

class PathService final : public Service {
 public:
  std::string name() const override { return "path"; }

  bool handle(App& app, const std::string& op, Request& req) override {
    ArgReader r(req);
    auto text = [&](const char* key) -> std::optional<std::string> { return r.text(key); };
    auto list = [&](const char* key) -> std::optional<std::vector<std::string>> { return r.texts(key); };

    if (op == "resolve_directory") {
      auto dir = text("directory");
      if (!dir) return true;
      auto base = base_directory(*dir, app.manifest().identifier);
      if (!base) {
        req.responder.reject("Failed to resolve directory: " + *dir);
        return true;
      }
      std::string sub = r.opt_text("path").value_or("");
      req.responder.resolve(sub.empty() ? *base : join({*base, sub}));
    } else if (op == "join") {
      if (auto parts = list("paths")) req.responder.resolve(join(*parts));
    } else if (op == "resolve") {
      if (auto parts = list("paths")) {
        // getcwd allocates the buffer here, so it is copied into the list and then freed. The
        // working folder goes first, letting any absolute part replace it; "/" stands in if it
        // cannot be read.
        char* cwd = getcwd(nullptr, 0);
        std::vector<std::string> all{cwd ? cwd : "/"};
        free(cwd);
        all.insert(all.end(), parts->begin(), parts->end());
        req.responder.resolve(join(all));
      }
    } else if (op == "normalize") {
      if (auto p = text("path")) req.responder.resolve(p->empty() ? std::string(".") : normalize(*p));
    } else if (op == "basename") {
      if (auto p = text("path")) {
        std::string b = basename(*p);
        if (auto given = r.opt_text("ext")) {
          const std::string& ext = *given;
          // The name must be longer than the suffix: "a.png" less ".png" gives "a", but a file
          // called ".png" keeps its whole name.
          if (!ext.empty() && b.size() > ext.size() && b.compare(b.size() - ext.size(), ext.size(), ext) == 0)
            b.resize(b.size() - ext.size());
        }
        req.responder.resolve(b);
      }
    } else if (op == "dirname") {
      if (auto p = text("path")) req.responder.resolve(dirname(*p));
    } else if (op == "extname") {
      if (auto p = text("path")) req.responder.resolve(extname(*p));
    } else if (op == "is_absolute") {
      if (auto p = text("path")) req.responder.resolve(!p->empty() && (*p)[0] == '/');
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace
}  // namespace shell::path

namespace vorn {
std::unique_ptr<shell::Service> make_path_service() { return std::make_unique<shell::path::PathService>(); }
}  // namespace vorn
