#include "shell/command.hpp"

namespace veln::shell {

namespace {

// The text between backticks as it stands. Appended piece by piece: GCC 12
// warns falsely about "literal" + std::string.
std::string backticked(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.append(1, '`').append(text).append(1, '`');
    return out;
}

}  // namespace

std::string unknown_command_rejection(std::string_view name) { return "unknown command " + backticked(name); }

std::string missing_argument_rejection(std::string_view key) { return "missing argument " + backticked(key); }

std::string argument_type_rejection(std::string_view key, std::string_view expected) {
    return "argument " + backticked(key) + " must be " + std::string(expected);
}

std::string command_failure_rejection(std::string_view name, std::string_view what) {
    return "command " + backticked(name) + " failed: " + std::string(what);
}

}  // namespace veln::shell
