#pragma once
// What a capture spanning monitors needs of the selector: the one claim per session, and the
// overlays off the screen before the grab. The selector fills it in; capture never includes it.
#include <functional>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace vorn::capture {

struct OverlayLink {
  // true exactly once per selector session; without a selector there is nothing to claim.
  std::function<Result<bool>()> claim = [] { return Result<bool>(false); };
  std::function<Status(shell::App&)> close = [](shell::App&) { return Status{}; };
};

OverlayLink& overlay_link();

}  // namespace vorn::capture
