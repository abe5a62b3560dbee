/*
 * Turns progress records into JSON and wraps a progress reporter as the archive's per-file
 * extraction callback.
 */
#include "install/progress.hpp"

#include <nlohmann/json.hpp>

#include "base/utf.hpp"

namespace veln {

std::string_view to_text(Phase phase) {
    switch (phase) {
        case Phase::preparing: return "preparing";
        case Phase::copying: return "copying";
        case Phase::removing: return "removing";
        case Phase::finishing: return "finishing";
    }
    // Reached only for a value outside the four named phases, which is reported as "preparing".
    return "preparing";
}

nlohmann::ordered_json Progress::to_json() const {
    nlohmann::ordered_json json;
    json["phase"] = to_text(phase);
    json["file"] = repaired_utf8(file);
    json["done"] = done;
    json["total"] = total;
    json["bytesDone"] = bytes_done;
    json["bytesTotal"] = bytes_total;
    return json;
}

Archive::OnFile copying_progress(const ReportProgress& report, std::uint64_t files_total, std::uint64_t bytes_total) {
    return [report, files_total, bytes_total](std::string_view rel, std::uint64_t done,
                                              std::uint64_t bytes_done) -> IoResult<void> {
        // A true answer from the reporter means a cancel was requested; the callback then returns
        // an interrupted error carrying extraction_cancelled to the archive.
        if (report({Phase::copying, rel, done, files_total, bytes_done, bytes_total}))
            return io_fail(ErrorKind::interrupted, std::string(extraction_cancelled));
        return {};
    };
}

}  // namespace veln
