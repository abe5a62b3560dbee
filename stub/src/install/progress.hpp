// What the interactive runs tell the page: progress records and their JSON
// value, and the reporter through which a talking hook reaches the page.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "archive/archive.hpp"
#include "base/handles.hpp"
#include "base/poison_lock.hpp"

namespace veln {

enum class Phase : std::uint8_t { preparing, copying, removing, finishing };

std::string_view to_text(Phase phase);

// One "veln:progress" payload; the file name is borrowed from the run.
struct Progress {
    Phase phase = Phase::preparing;
    std::string_view file;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;

    // Keys phase, file, done, total, bytesDone, bytesTotal in that order; the
    // file name as valid UTF-8, so that no dump of the value can fail.
    nlohmann::ordered_json to_json() const;
};

// Emits one progress record and tells whether a cancel was requested.
using ReportProgress = std::function<bool(const Progress&)>;

// The extraction callback of an interactive install: one copying event per
// file, and the stop when the answer asks for it.
Archive::OnFile copying_progress(const ReportProgress& report, std::uint64_t files_total, std::uint64_t bytes_total);

// The text of the stop that copying_progress gives; never shown.
inline constexpr std::string_view extraction_cancelled = "extraction cancelled";

// The writing end of the running talking hook's standard input, if any.
using TalkSlot = PoisonLock<std::optional<UniqueHandle>>;

// Lent to an interactive run for its whole length.
struct Reporter {
    TalkSlot& talk_stdin;
    const std::function<void(std::string_view line)>& on_output;
    const std::function<void(std::int32_t code)>& on_exit;
};

}  // namespace veln
