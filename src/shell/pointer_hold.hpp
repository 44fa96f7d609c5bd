#pragma once
// The pointer taken for a selection whose window is not on screen yet.
#include "shell/shell.hpp"

namespace shell {

// on: grabs the pointer; what the user does with it meanwhile goes to the first window holding its
// input that maps (the one under the press), as if that window had been there. Three seconds at
// most. off: lets it go. Does nothing for an application that is not the shell's own.
void hold_pointer(App& app, bool on);

}  // namespace shell
