/*
 * Registers the program's commands by passing the call to register_core_commands().
 */
#include "lib/command_table.hpp"

#include "lib/core_commands.hpp"

namespace vorn {

void register_all_commands() { register_core_commands(); }

}  // namespace vorn
