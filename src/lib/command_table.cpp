#include "lib/command_table.hpp"

namespace vorn {

void register_all_commands() {}

}  // namespace vorn
