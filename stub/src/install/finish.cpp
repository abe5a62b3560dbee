/*
 * Runs the finishing work on a target that already holds the new files: after-install hooks, then
 * shortcuts, firewall rules and the uninstall entry, which uninstall_values builds from the
 * config, the target, the byte count and a date. finish_install returns at the first failing step
 * with that step's message.
 */
#include "install/finish.hpp"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "base/utf.hpp"
#include "config/expand.hpp"
#include "install/hooks.hpp"
#include "install/install_folder.hpp"
#include "registration/firewall.hpp"
#include "registration/shortcuts.hpp"

namespace veln {

namespace {

// Zero-pads on the left up to width and never truncates: digits(7, 2) gives "07", digits(123, 2)
// gives "123".
std::string digits(unsigned value, std::size_t width) {
    std::string text = std::to_string(value);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

LocalDate today() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay};
}

}  // namespace

// Integer division rounds down and the clamp keeps the cast from wrapping: 1,500,000 bytes give
// 1464.
std::uint32_t estimated_size(std::uint64_t total_bytes) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::min(total_bytes / 1024, most));
}

// The year is padded to four digits, the month and day to two: {987, 3, 5} gives "09870305".
std::string install_date(LocalDate date) { return digits(date.year, 4) + digits(date.month, 2) + digits(date.day, 2); }

std::vector<NamedValue> uninstall_values(const Config& config, const Path& target, std::uint64_t total_bytes,
                                         LocalDate today) {
    const auto text = [](std::string value) { return RegData{RegData::String{std::move(value)}}; };
    const auto number = [](std::uint32_t value) { return RegData{RegData::Dword{value}}; };
    const Path uninstaller = target / uninstaller_name(config.product);
    std::vector<NamedValue> values;
    values.push_back({"DisplayName", text(config.product)});
    values.push_back({"DisplayVersion", text(config.version)});
    values.push_back({"Publisher", text(config.publisher)});
    values.push_back({"DisplayIcon", text(path_text(target / config.main_exe))});
    values.push_back({"InstallLocation", text(path_text(target))});
    // The quotes keep a path with spaces as one program name before the --uninstall argument.
    values.push_back({"UninstallString", text("\"" + path_text(uninstaller) + "\" --uninstall")});
    values.push_back({"NoModify", number(1)});
    values.push_back({"NoRepair", number(1)});
    values.push_back({"EstimatedSize", number(estimated_size(total_bytes))});
    values.push_back({"InstallDate", text(install_date(today))});
    return values;
}

RunResult finish_install(const Config& config, const Path& target, std::uint64_t total_bytes,
                         const Reporter* reporter) {
    const std::string target_text = path_text(target);
    const Variable variables[] = {{"target", target_text}};
    // Only after-install records run, in config order, each with {target} expanded and the target
    // as its working folder.
    for (const Run& hook : config.run) {
        if (hook.at != RunAt::AfterInstall) continue;
        if (auto ran = run_hook(hook, variables, target, reporter); !ran) return ran;
    }

    if (auto made = create_shortcuts(config, target); !made)
        return std::unexpected("could not create the shortcuts: " + made.error().display());

    for (const FirewallRule& rule : config.firewall)
        if (auto added = add_firewall_rule(rule, target); !added) return added;

    const Hive hive = hive_for(config.scope);
    const std::string key = uninstall_key(config);
    // A failed write returns at once, leaving the values written before it in the key.
    for (const NamedValue& value : uninstall_values(config, target, total_bytes, today())) {
        if (auto written = write_registry_value(hive, key, value.name, value.data); !written)
            return std::unexpected("could not register " + config.product + ": " + written.error().display());
    }
    return {};
}

}  // namespace veln
