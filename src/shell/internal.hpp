#pragma once
// Shell internals shared between its translation units.
#include <webkit2/webkit2.h>

#include "shell/shell.hpp"

namespace shell {

void set_main_thread_here();

struct Responder::Impl {
  std::mutex mutex;
  bool answered = false;
  // Delivers (ok, text) on the main thread; text is JSON on success, the error otherwise.
  std::function<void(bool ok, std::string text)> deliver;
};

Responder make_responder(std::function<void(bool ok, std::string text)> deliver);

}  // namespace shell
