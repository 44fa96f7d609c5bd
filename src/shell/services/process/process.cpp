/*
 * Handles "restart" by resolving the request first and restarting second, because the restart ends
 * the event loop and the page should have its answer before that.
 */
#include "shell/services/process/process.hpp"

namespace {

class ProcessService final : public shell::Service {
 public:
  std::string name() const override { return "process"; }
  bool handle(shell::App& app, const std::string& op, shell::Request& req) override {
    if (op != "restart") return false;
    req.responder.resolve(nullptr);
    app.restart();
    return true;
  }
};

}  // namespace

namespace vorn {
std::unique_ptr<shell::Service> make_process_service() { return std::make_unique<ProcessService>(); }
}  // namespace vorn
