/*
 * Starts the installed product's program from its install folder, and restarts it after a failed
 * install only for a per-user config.
 */
#include "install/product.hpp"

#include "base/process.hpp"

namespace veln {

IoResult<void> start_program(const Path& folder, const Path& program) {
    ProcessSpec spec;
    spec.program = folder / program;
    spec.working_folder = folder;
    auto child = start_process(spec);
    if (!child) return std::unexpected(child.error());
    return {};
}

void restart_product(const Config& config, const Path& target) {
    if (config.scope == Scope::User) (void)start_program(target, config.main_exe);
}

}  // namespace veln
