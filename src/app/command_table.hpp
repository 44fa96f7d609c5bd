#pragma once

namespace vorn {
// Fills the command table with the rows of every area.
void register_all_commands();
}
