/*
 * Carries one answer from whichever thread produces it to a delivery callback on the main thread.
 * The first resolve or reject wins, and later ones are dropped.
 */
#include "shell/internal.hpp"

namespace shell {

Responder make_responder(std::function<void(bool ok, std::string text)> deliver) {
  auto impl = std::make_shared<Responder::Impl>();
  impl->deliver = std::move(deliver);
  return Responder(impl);
}

namespace {
void answer(const std::shared_ptr<Responder::Impl>& impl, bool ok, std::string text) {
  if (!impl) return;
  {
    std::lock_guard lock(impl->mutex);
    if (impl->answered) return;
    impl->answered = true;
  }
  // The lock is already released here, so a callback that calls answered() cannot deadlock.
  auto deliver = impl->deliver;
  if (on_main_thread()) {
    deliver(ok, std::move(text));
  } else {
    post_to_main([deliver, ok, text = std::move(text)]() mutable { deliver(ok, std::move(text)); });
  }
}
}  // namespace

void Responder::resolve(const json& value) const {
  // Invalid UTF-8 is replaced, since a strict dump would throw and leave the request unanswered.
  answer(impl_, true, value.dump(-1, ' ', false, json::error_handler_t::replace));
}
void Responder::resolve_raw(std::string json_text) const { answer(impl_, true, std::move(json_text)); }
void Responder::reject(const std::string& message) const { answer(impl_, false, message); }
bool Responder::answered() const {
  if (!impl_) return true;
  std::lock_guard lock(impl_->mutex);
  return impl_->answered;
}

}  // namespace shell
