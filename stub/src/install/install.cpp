#include "install/install.hpp"

#include <windows.h>

#include "archive/root_names.hpp"
#include "base/file.hpp"
#include "base/handles.hpp"
#include "base/remove_tree.hpp"
#include "base/utf.hpp"
#include "base/winpath.hpp"
#include "install/finish.hpp"
#include "install/hooks.hpp"
#include "install/install_folder.hpp"
#include "install/install_log.hpp"
#include "install/processes.hpp"
#include "install/product.hpp"
#include "install/repair.hpp"
#include "install/run_marks.hpp"
#include "install/swap.hpp"
#include "install/version.hpp"
#include "registration/registry.hpp"

namespace veln {

namespace {

constexpr std::uint64_t space_margin = 64ull << 20;

std::string generic(const Config& config, const IoError& error) {
    return config.product + " could not finish installing (" + error.display() +
           "). Close any programs that might be using these files, then try again.";
}

std::string not_ours(const Config& config, const Path& target) {
    return path_text(target) + " already holds files that are not part of " + config.product +
           ". Move them elsewhere, then try again.";
}

// A failed install's log line goes into the install folder unless that
// folder is not the product's: then into a folder of its own in the user's
// temporary folder.
Path log_folder(const Config& config, const Path& target) {
    const auto state = folder_state(target, config.product);
    if (state && *state == FolderState::foreign) {
        if (auto temp = setup_temp_folder(config.product)) return *temp;
    }
    return target;
}

// An update replaces the folder whole; the log of earlier runs goes along.
// A log that cannot be carried never stops the install.
void carry_log(const Path& target, const Path& staging) {
    const Path log = target / install_log_name.wide();
    CopyFileW(log.c_str(), (staging / install_log_name.wide()).c_str(), FALSE);
}

// The steps both installs share; `report` and `reporter` are null for a silent one.
RunResult install_steps(Archive& archive, const Config& config, const Path& target, const ReportProgress* report,
                        const Reporter* reporter) {
    const std::uint64_t files = archive.payload_files();
    const std::uint64_t bytes = archive.payload_bytes();
    if (report) (*report)({Phase::preparing, {}, 0, files, 0, bytes});

    if (!target.has_relative_path()) return std::unexpected("cannot install into " + path_text(target));
    const Path parent = target.parent_path();
    // What an ended run left is mended before anything else touches the
    // folder; a previous install that cannot come back stops the run.
    if (auto repaired = repair_interrupted_runs(target, config); !repaired)
        return std::unexpected(generic(config, repaired.error()));
    const auto state = folder_state(target, config.product);
    if (!state) return std::unexpected(generic(config, state.error()));
    if (*state == FolderState::foreign) return std::unexpected(not_ours(config, target));
    // An update keeps the previous install aside under the old folder's
    // name; whatever else stands there is not the product's to discard.
    if (*state != FolderState::absent) {
        const Path old = old_folder(target);
        const auto beside = folder_state(old, config.product);
        if (!beside) return std::unexpected(generic(config, beside.error()));
        if (*beside == FolderState::foreign) return std::unexpected(not_ours(config, old));
    }
    if (auto made = create_folders(parent); !made) return std::unexpected(generic(config, made.error()));
    const auto free = free_space(parent);
    if (!free) return std::unexpected(generic(config, free.error()));
    const std::uint64_t needed = bytes + archive.uninstaller_size() + space_margin;
    if (*free < needed) {
        return std::unexpected("Drive " + drive_text(target) + " is too full. " + config.product + " needs about " +
                               std::to_string(needed / (1 << 20)) + " MB free. Free up some space, then try again.");
    }

    // The entry as it stands, for whatever undoes this install to put back.
    const auto entry = read_key_values(hive_for(config.scope), uninstall_key(config));
    if (!entry) return std::unexpected(generic(config, entry.error()));

    const auto hooked = run_before_install_hooks(archive, config, target, parent, reporter);
    if (!hooked) return std::unexpected(hooked.error());
    bool closed = *hooked;
    // After a later failure a closed product is started again from its old files.
    const auto failed = [&](std::string message) -> RunResult {
        if (closed) restart_product(config, target);
        return std::unexpected(std::move(message));
    };

    const Path staging = work_folder(parent, staging_prefix);
    (void)remove_tree(staging);
    FolderGuard staged(staging);
    const Archive::OnFile quiet = [](std::string_view, std::uint64_t, std::uint64_t) { return IoResult<void>{}; };
    auto extracted = archive.extract_payload(staging, report ? copying_progress(*report, files, bytes) : quiet);
    if (extracted) extracted = archive.extract_uninstaller(staging / uninstaller_name(config.product));
    // Until the finishing steps have all succeeded.
    if (extracted) extracted = write_install_mark(staging, config.product, *entry);
    if (!extracted) {
        if (extracted.error().kind == ErrorKind::interrupted) return failed("cancelled");
        return failed(generic(config, extracted.error()));
    }
    if (report) (*report)({Phase::finishing, {}, files, files, bytes, bytes});

    if (config.close_running) {
        const auto ended = close_programs(target);
        if (!ended) return failed(ended.error());
        closed = closed || *ended;
    }

    carry_log(target, staging);
    const auto old = swap_in(target, staging, config.product);
    if (!old) return failed(generic(config, old.error()));
    // The staging folder is the install folder now: it must outlive this scope.
    staged.release();
    auto finished = finish_install(config, target, bytes + archive.uninstaller_size(), reporter);
    if (finished) {
        if (auto marked = remove_held(target / install_unfinished_mark); !marked)
            finished = std::unexpected(generic(config, marked.error()));
    }
    if (!finished) {
        (void)undo_install(config, target, *old, *entry);
        return failed(finished.error());
    }
    if (*old) (void)discard(**old);
    return {};
}

}  // namespace

std::string drive_text(const Path& target) {
    const std::string text = path_text(target);
    const auto components = windows_components(text);
    if (components.empty()) return {};
    if (components[0].kind == PathComponent::Kind::root) return "\\";
    return std::string(components[0].text);
}

RunResult install(Archive& archive, const Config& config, const Path& target, const ReportProgress& report,
                  const Reporter& reporter) {
    return install_steps(archive, config, target, &report, &reporter);
}

SilentResult install_silent(Archive& archive, const Config& config, const Path& target,
                            std::optional<std::string_view> installed, LaunchMode launch_mode) {
    // Log failures never change the outcome.
    if (installed && is_not_newer(installed, config.version)) {
        (void)append_log(target, "silent: " + std::string(*installed) + " installed, " + config.version +
                                     " is not newer, nothing to do");
        return exit_ok;
    }
    if (auto done = install_steps(archive, config, target, nullptr, nullptr); !done) {
        (void)append_log(log_folder(config, target), "silent: install failed: " + done.error());
        return std::unexpected(std::move(done.error()));
    }
    (void)append_log(target, "silent: installed " + config.version);
    if (!config.launch_at_finish) return exit_ok;
    switch (launch_mode) {
        case LaunchMode::Direct: (void)start_program(target, config.main_exe); break;
        case LaunchMode::ByParent: return EXIT_LAUNCH_BY_PARENT;
        case LaunchMode::LeftToUser: break;
    }
    return exit_ok;
}

}  // namespace veln
