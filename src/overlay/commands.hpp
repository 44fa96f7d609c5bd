#pragma once
namespace vorn::overlay {
// Rows of the command table served by the selector session.
void register_overlay_commands();
}  // namespace vorn::overlay
