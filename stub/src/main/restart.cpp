/*
 * Arranges a restart in the middle of an install. arrange_restart writes a RunOnce value named by
 * resume_value_name and then runs shutdown, removing the value again if the restart fails.
 * consume_resume_argument deletes the value on the start that carries "--resumed".
 */
#include "main/restart.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "base/process.hpp"
#include "registration/registry.hpp"

namespace veln {

namespace {

// Restart now, reason planned: application (4), installation (2).
IoResult<std::uint32_t> run_shutdown() { return run_system_program(L"shutdown.exe", {"/r", "/t", "0", "/d", "p:4:2"}); }

}  // namespace

std::string resume_value_name(const Config& config) { return config.product + " Setup"; }

// The command is registered before shutdown runs, so it is already in place when Windows goes
// down.
RunResult arrange_restart(const Config& config, std::string_view command_line) {
    const std::string name = resume_value_name(config);
    if (auto set = set_registry_string(run_once_key, name, command_line); !set)
        return std::unexpected("Setup could not arrange to start again after the restart: " + set.error().display());

    const auto code = run_shutdown();
    // Only exit code 0 counts as success. The signed cast shows a negative code, for example, as
    // "-1" instead of a large unsigned number.
    if (code && *code == 0) return {};
    const std::string why =
        code ? "shutdown exit code " + std::to_string(static_cast<std::int32_t>(*code)) : code.error().display();
    delete_registry_value(run_once_key, name);
    return std::unexpected("Setup could not restart Windows: " + why);
}

bool consume_resume_argument(const Config& config, std::span<const std::string> args) {
    if (std::ranges::find(args, "--resumed") == args.end()) return false;
    // The deletion's result is ignored; the value may already be gone.
    delete_registry_value(run_once_key, resume_value_name(config));
    return true;
}

}  // namespace veln
