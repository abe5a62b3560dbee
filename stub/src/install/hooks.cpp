#include "install/hooks.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/handles.hpp"
#include "base/process.hpp"
#include "base/remove_tree.hpp"
#include "base/utf.hpp"
#include "install/install_folder.hpp"
#include "install/processes.hpp"
#include "install/product.hpp"

namespace veln {

namespace {

std::string run_failure(std::string_view program, std::string_view why) {
    return "could not run " + std::string(program) + ": " + std::string(why);
}

// One output line without its line end, as valid UTF-8.
void deliver(std::string_view piece, const Reporter& reporter) {
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    if (is_utf8(piece)) {
        reporter.on_output(piece);
    } else {
        reporter.on_output(repaired_utf8(piece));
    }
}

// Hands on each line as soon as its line feed arrives; a line longer than
// the buffer is gathered across reads.
void read_lines(HANDLE output, const Reporter& reporter) {
    std::array<char, 8192> buffer;
    std::string line;
    for (;;) {
        DWORD got = 0;
        // A broken pipe is the end of the stream; any other failure ends the
        // reading the same way.
        if (!ReadFile(output, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) break;
        // A successful read of nothing is the writer's empty write, not the
        // end: read again.
        std::string_view chunk(buffer.data(), got);
        for (auto lf = chunk.find('\n'); lf != std::string_view::npos; lf = chunk.find('\n')) {
            if (line.empty()) {
                deliver(chunk.substr(0, lf), reporter);
            } else {
                line.append(chunk.substr(0, lf));
                deliver(line, reporter);
                line.clear();
            }
            chunk.remove_prefix(lf + 1);
        }
        line.append(chunk);
    }
    if (!line.empty()) deliver(line, reporter);
}

// Runs a hook whose output goes to the page and whose input the page may
// write to. Gives the exit code, or the message.
std::expected<std::uint32_t, std::string> run_talking(ProcessSpec& spec, const std::string& program,
                                                      const Reporter& reporter) {
    spec.std_handles = StdHandles::pipes;
    auto child = start_process(spec);
    if (!child) return std::unexpected(run_failure(program, child.error().display()));
    {
        auto slot = reporter.talk_stdin.lock();
        // The hook is left running, its handles closed with `child`.
        if (!slot) return std::unexpected(run_failure(program, poisoned_lock_message));
        **slot = std::move(child->input);
    }

    read_lines(child->output.get(), reporter);
    child->output.reset();
    {
        auto slot = reporter.talk_stdin.lock();
        if (!slot) return std::unexpected(run_failure(program, poisoned_lock_message));
        // Closing our end tells the hook that no more input comes.
        (*slot)->reset();
    }

    auto code = wait_for_exit(child->process.get());
    if (!code) return std::unexpected(run_failure(program, code.error().display()));
    reporter.on_exit(static_cast<std::int32_t>(*code));
    return *code;
}

std::expected<std::uint32_t, std::string> run_plain(const ProcessSpec& spec, const std::string& program) {
    auto child = start_process(spec);
    if (!child) return std::unexpected(run_failure(program, child.error().display()));
    auto code = wait_for_exit(child->process.get());
    if (!code) return std::unexpected(run_failure(program, code.error().display()));
    return *code;
}

}  // namespace

RunResult run_hook(const Run& hook, std::span<const Variable> variables, const Path& working_folder,
                   const Reporter* reporter) {
    ProcessSpec spec;
    spec.args.reserve(hook.args.size());
    for (const std::string& arg : hook.args) {
        auto expanded = expand(arg, variables);
        if (!expanded) return std::unexpected(std::move(expanded.error()));
        spec.args.push_back(std::move(*expanded));
    }
    auto program = expand(hook.program, variables);
    if (!program) return std::unexpected(std::move(program.error()));
    spec.program = path_from_utf8(*program);
    spec.working_folder = working_folder;
    spec.creation_flags = CREATE_NO_WINDOW;

    const bool talking = hook.talk && reporter != nullptr;
    auto code = talking ? run_talking(spec, *program, *reporter) : run_plain(spec, *program);
    if (!code) return std::unexpected(std::move(code.error()));
    if (*code != 0 && hook.fail_on_nonzero)
        return std::unexpected(*program + " failed (exit code " + std::to_string(static_cast<std::int32_t>(*code)) +
                               ").");
    return {};
}

std::vector<const Run*> before_install_hooks(const std::vector<Run>& runs) {
    std::vector<const Run*> hooks;
    for (const Run& run : runs)
        if (run.at == RunAt::BeforeInstall) hooks.push_back(&run);
    return hooks;
}

Path before_install_folder(const Path& parent) { return work_folder(parent, before_install_prefix); }

std::expected<bool, std::string> run_before_install_hooks(Archive& archive, const Config& config, const Path& target,
                                                          const Path& parent, const Reporter* reporter) {
    const std::vector<const Run*> hooks = before_install_hooks(config.run);
    if (hooks.empty()) return false;

    bool closed = false;
    if (config.close_running) {
        auto ended = close_programs(target);
        if (!ended) return std::unexpected(std::move(ended.error()));
        closed = *ended;
    }

    // A folder left by an earlier run of this process id must not lend its
    // files to these hooks.
    const Path folder = before_install_folder(parent);
    (void)remove_tree(folder);
    const FolderGuard payload(folder);
    const std::string target_text = path_text(target);
    const std::string folder_text = path_text(folder);
    const std::array variables{Variable{"target", target_text}, Variable{"payload", folder_text}};
    auto ran = extract_and_run_hooks(hooks, archive, folder, variables, parent, reporter);

    if (!ran) {
        if (closed) restart_product(config, target);
        return std::unexpected(std::move(ran.error()));
    }
    return closed;
}

RunResult extract_and_run_hooks(std::span<const Run* const> hooks, Archive& archive, const Path& folder,
                                std::span<const Variable> variables, const Path& parent, const Reporter* reporter) {
    for (const Run* hook : hooks) {
        for (const std::string& word : hook->words()) {
            const auto member = payload_file_of(word);
            if (!member) continue;
            // Fresh for every hook, so that no hook sees what an earlier one
            // changed.
            auto extracted = archive.extract_payload_file(*member, folder / path_from_utf8(*member));
            if (!extracted)
                return std::unexpected("could not extract " + std::string(*member) + ": " +
                                       extracted.error().display());
        }
        if (auto ran = run_hook(*hook, variables, parent, reporter); !ran) return ran;
    }
    return {};
}

RunResult write_to_hook(TalkSlot& slot, std::string_view line) {
    if (line.find_first_of("\r\n") != std::string_view::npos)
        return std::unexpected("veln.write takes one line, without line breaks.");
    auto held = slot.lock();
    if (!held) return std::unexpected(poisoned_lock_message);
    std::optional<UniqueHandle>& input = **held;
    if (!input || !*input) return std::unexpected("No program is running that reads from Setup.");

    std::string bytes(line);
    bytes += "\r\n";
    std::string_view rest = bytes;
    while (!rest.empty()) {
        DWORD wrote = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1U << 30));
        if (!WriteFile(input->get(), rest.data(), chunk, &wrote, nullptr))
            return std::unexpected("The program stopped reading: " + IoError::last_os().display());
        rest.remove_prefix(wrote);
    }
    return {};
}

}  // namespace veln
