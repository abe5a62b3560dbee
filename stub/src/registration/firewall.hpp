// Inbound allow rules of the Windows firewall for a per-machine install,
// made and removed with the system's netsh and known by name alone.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/path.hpp"
#include "base/run_result.hpp"
#include "config/config.hpp"

namespace veln {

// The netsh texts of the profiles, in the configured order, repeats kept.
std::vector<std::string> profile_names(std::span<const Profile> profiles);

// Deletes every inbound rule of that name; nothing is reported.
void delete_firewall_rule(std::string_view name);

// Replaces the rule of that name by the configured one; {target} in its
// program is the install folder.
RunResult add_firewall_rule(const FirewallRule& rule, const Path& target);

}  // namespace veln
