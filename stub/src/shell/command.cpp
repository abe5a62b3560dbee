/*
 * Builds the rejection texts the shell sends back for bad commands, each naming the command or
 * argument between backticks, as in unknown command `Start`.
 */
#include "shell/command.hpp"

namespace veln::shell {

namespace {

std::string quoted(std::string_view text) { return "`" + std::string(text) + "`"; }

}  // namespace

std::string unknown_command_rejection(std::string_view name) { return "unknown command " + quoted(name); }

std::string missing_argument_rejection(std::string_view key) { return "missing argument " + quoted(key); }

// The expected kind is appended unquoted: argument `line` must be a string.
std::string argument_type_rejection(std::string_view key, std::string_view expected) {
    return "argument " + quoted(key) + " must be " + std::string(expected);
}

std::string command_failure_rejection(std::string_view name, std::string_view what) {
    return "command " + quoted(name) + " failed: " + std::string(what);
}

}  // namespace veln::shell
