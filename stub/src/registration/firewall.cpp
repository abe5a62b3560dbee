/*
 * Turns a configured FirewallRule into netsh advfirewall arguments and runs them.
 * add_firewall_rule first deletes any inbound rule of the same name. It then adds one inbound
 * allow rule with the protocol, the profiles, optional local ports and an optional program whose
 * {target} is expanded to the install folder. A netsh that cannot be started, or that exits
 * nonzero, becomes the run's error message.
 */
#include "registration/firewall.hpp"

#include <windows.h>

#include <cstdint>

#include "base/process.hpp"
#include "base/utf.hpp"
#include "config/expand.hpp"

namespace veln {

namespace {

// Runs the system's netsh on the arguments and gives its exit code.
IoResult<std::uint32_t> run_netsh(std::vector<std::string> args) {
    return run_system_program(L"netsh.exe", std::move(args));
}

// Items joined by commas with none before the first, e.g. {"80","443"} gives "80,443"; an empty
// list gives an empty string.
std::string comma_joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

}  // namespace

std::vector<std::string> profile_names(std::span<const Profile> profiles) {
    std::vector<std::string> names;
    names.reserve(profiles.size());
    for (const Profile profile : profiles) names.emplace_back(to_text(profile));
    return names;
}

void delete_firewall_rule(std::string_view name) {
    (void)run_netsh({"advfirewall", "firewall", "delete", "rule", "name=" + std::string(name), "dir=in"});
}

RunResult add_firewall_rule(const FirewallRule& rule, const Path& target) {
    // An install over an earlier one replaces its rule instead of adding a
    // second of the same name.
    delete_firewall_rule(rule.name);

    std::vector<std::string> args{"advfirewall",
                                  "firewall",
                                  "add",
                                  "rule",
                                  "name=" + rule.name,
                                  "dir=in",
                                  "action=allow",
                                  "enable=yes",
                                  "protocol=" + std::string(to_text(rule.protocol)),
                                  "profile=" + comma_joined(profile_names(rule.profiles))};
    if (!rule.ports.empty()) {
        std::vector<std::string> ports;
        for (const std::uint32_t port : rule.ports) ports.push_back(std::to_string(port));
        args.push_back("localport=" + comma_joined(ports));
    }
    if (rule.program) {
        const std::string target_text = path_text(target);
        auto program = expand(*rule.program, {Variable{"target", target_text}});
        // An expansion error returns before the add runs, though the earlier rule of that name has
        // already been deleted by then.
        if (!program) return std::unexpected(std::move(program.error()));
        args.push_back("program=" + *program);
    }

    auto code = run_netsh(std::move(args));
    if (!code) return std::unexpected("could not run netsh: " + code.error().display());
    // The code is printed as signed, so an exit code of 0xFFFFFFFF appears as -1.
    if (*code != 0)
        return std::unexpected("could not add the firewall rule " + quoted(rule.name) + " (netsh exit code " +
                               std::to_string(static_cast<std::int32_t>(*code)) + ").");
    return {};
}

}  // namespace veln
