/*
 * Gives the application one shared table of native objects and lets the page release an entry by
 * number. Services reach it through table, which creates it on first use; init makes that happen
 * at start.
 */
#include "shell/services/resources/resources.hpp"

namespace shell::resources {

std::shared_ptr<Table> table(App& app) {
  static std::mutex made;
  // Makes lookup and creation one step, since spawned tasks call this too; two tables would split
  // the ids between them.
  std::lock_guard lock(made);
  auto t = app.state<Table>();
  if (!t) {
    t = std::make_shared<Table>();
    app.manage(t);
  }
  return t;
}

namespace {
class ResourcesService final : public Service {
 public:
  std::string name() const override { return "resources"; }
  vorn::Status init(App& app) override {
    table(app);
    return {};
  }
  bool handle(App& app, const std::string& op, Request& req) override {
    if (op != "close") return false;
    // Zero passes here but close refuses it, as ids start at 1.
    if (!req.args.contains("rid") || !req.args["rid"].is_number_integer() || req.args["rid"].get<int64_t>() < 0) {
      req.responder.reject(argument_error("plugin:resources|close", "rid", "expected a resource id"));
      return true;
    }
    if (!table(app)->close(req.args["rid"].get<uint32_t>())) req.responder.reject("resource id is invalid");
    else req.responder.resolve(nullptr);
    return true;
  }
};
}  // namespace
}  // namespace shell::resources

namespace vorn {
std::unique_ptr<shell::Service> make_resources_service() {
  return std::make_unique<shell::resources::ResourcesService>();
}
}  // namespace vorn
