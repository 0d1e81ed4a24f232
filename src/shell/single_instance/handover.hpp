#pragma once
// The sending side of the single-instance hand-over, on GIO alone: the program's launcher uses it
// before it loads anything else, so a launch while Corvane runs costs no more than a bus call.
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

inline constexpr std::string_view kSingleInstanceInterface = "org.SingleInstance.DBus";
// The running instance's answer once it has begun to end: it can no longer act on a command line.
inline constexpr const char* kEndingError = "org.SingleInstance.DBus.Error.Ending";

// IDENTIFIER followed by ".SingleInstance".
std::string single_instance_bus_name(std::string_view identifier);
// "/" and the bus name with every "." turned into "/" and every "-" into "_".
std::string single_instance_object_path(std::string_view bus_name);

// The session bus's address, or "" when there is none.
std::string session_bus_address();

enum class HandOver {
  Delivered,   // the running instance answered
  Undelivered, // an instance of this user owns the name but gave no answer; the launch is over
  NoInstance,  // nobody owns the name, or the bus cannot be reached
  OtherUser,   // the name's owner runs as another user: nothing was sent to it
  Ending,      // the running instance is ending and took nothing; it still holds the name
};

// Sends ExecuteCallback(argv, cwd) to the owner of `bus_name` on a connection of its own and waits
// once for the reply. The command line may carry a sign-in code, so it goes only to an owner that
// runs as this user, addressed by its unique name so that the name cannot change hands between
// the check and the call. Arguments are sent as text, each ill-formed UTF-8 part as U+FFFD.
// An instance that is ending gives the name back once it is gone: then NoInstance, and the
// launch starts the program itself; Ending when it still holds the name after a while.
HandOver hand_over(const std::string& bus_address, const std::string& bus_name,
                   const std::vector<std::string>& argv);

} // namespace corvane::shell
