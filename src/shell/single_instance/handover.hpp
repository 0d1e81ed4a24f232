#pragma once
// The sending side of the single-instance hand-over, on GIO alone: the program's launcher uses it
// before it loads anything else, so a launch while Corvane runs costs no more than a bus call.
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

inline constexpr std::string_view kSingleInstanceInterface = "org.SingleInstance.DBus";

// IDENTIFIER followed by ".SingleInstance".
std::string single_instance_bus_name(std::string_view identifier);
// "/" and the bus name with every "." turned into "/" and every "-" into "_".
std::string single_instance_object_path(std::string_view bus_name);

// The session bus's address, or "" when there is none.
std::string session_bus_address();

// Sends ExecuteCallback(argv, cwd) to the owner of `bus_name` on a connection of its own and waits
// for the reply. True when the running instance answered; false when nobody owns the name, the bus
// cannot be reached, or the call failed.
bool hand_over(const std::string& bus_address, const std::string& bus_name,
               const std::vector<std::string>& argv);

}  // namespace corvane::shell
