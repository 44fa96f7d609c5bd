#pragma once
// The client half of the single instance: what a launch needs to hand itself to a running
// instance. GLib only, so a launcher can use it without the rest of the shell.
#include <string>
#include <vector>

namespace shell::single_instance {

std::string bus_name_for(const std::string& identifier);
std::string object_path_for(const std::string& identifier);

// The text, with invalid UTF-8 sequences replaced.
std::string valid_utf8(const std::string& s);

// This process's working folder as UTF-8 text; empty when it is none.
std::string own_working_folder();

// Hands a launch to an instance already running, before anything else of the process starts:
// one session-bus call, no name taken. True when the running instance took the arguments; false
// when none runs or it cannot be reached, and start-up goes on (the service decides then).
bool hand_over_to_running(const std::string& identifier, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& bus_address = "");

}  // namespace shell::single_instance
