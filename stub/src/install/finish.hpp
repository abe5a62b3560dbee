// The last steps of an install once the new files stand in the install
// folder: after-install hooks, shortcuts, firewall rules and the uninstall
// entry through which Windows lists the product.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/path.hpp"
#include "base/run_result.hpp"
#include "config/config.hpp"
#include "install/progress.hpp"
#include "registration/registry.hpp"

namespace veln {

struct LocalDate {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day = 0;
};

// Kibibytes, rounded down; the largest DWORD from 2^42 bytes on.
std::uint32_t estimated_size(std::uint64_t total_bytes);

// YYYYMMDD.
std::string install_date(LocalDate date);

struct NamedValue {
    std::string name;
    RegData data;
};

// The ten values of the uninstall entry, in the order they are written.
std::vector<NamedValue> uninstall_values(const Config& config, const Path& target, std::uint64_t total_bytes,
                                         LocalDate today);

// Runs every finishing step in order and stops at the first failure, whose
// message is the result; what was done before it stays.
RunResult finish_install(const Config& config, const Path& target, std::uint64_t total_bytes, const Reporter* reporter);

}  // namespace veln
