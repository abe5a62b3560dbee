/*
 * Finds and ends the processes whose program file lies below an install folder. close_programs
 * lists every process id and records each image path through one shared buffer. It then terminates
 * each image that runs_inside accepts and waits on it, with every wait cut from one deadline
 * shared by all. Paths are compared only through path_key, so letter case, slash direction and
 * trailing separators make no difference.
 */
#include "install/processes.hpp"

#include <windows.h>
#include <psapi.h>

#include <limits>

#include "base/handles.hpp"
#include "base/process.hpp"
#include "base/unicode.hpp"
#include "base/utf.hpp"

namespace veln {

std::string path_key(const Path& path) {
    std::string text = path_text(path);
    for (char& c : text)
        if (c == '/') c = '\\';
    while (!text.empty() && text.back() == '\\') text.pop_back();
    return to_lower(text);
}

std::optional<ProcessImage> process_image(std::uint32_t pid, std::vector<wchar_t>& buffer) {
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) return std::nullopt;
    return ProcessImage{pid, Path(std::wstring_view(buffer.data(), size))};
}

bool runs_inside(std::string_view own_key, const Path& folder, const ProcessImage& image) {
    if (image.pid == GetCurrentProcessId()) return false;
    const std::string key = path_key(image.path);
    if (key == own_key) return false;
    const std::string folder_key = path_key(folder);
    // The character after the folder prefix must be "\", so the folder key "c:\app" does not match
    // a program in "c:\apps\x.exe".
    return key.size() > folder_key.size() && key.starts_with(folder_key) && key[folder_key.size()] == '\\';
}

std::uint32_t wait_millis(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now) {
    if (now >= deadline) return 0;
    const std::int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    // Clamped to the 32-bit maximum, which WaitForSingleObject reads as an endless wait; a
    // deadline 10 s ahead gives 10000.
    return left > std::int64_t{max} ? max : static_cast<std::uint32_t>(left);
}

namespace {

std::vector<DWORD> process_ids() {
    std::vector<DWORD> ids(1024);
    for (;;) {
        const std::size_t bytes = ids.size() * sizeof(DWORD);
        // EnumProcesses does not tell how much did not fit. A buffer filled to the last byte may
        // have cut the list short, so it doubles and asks again until fewer bytes come back than
        // there was room for. Failure, or a size too large for a DWORD, gives an empty list.
        if (bytes > std::numeric_limits<DWORD>::max()) return {};
        DWORD returned = 0;
        if (!EnumProcesses(ids.data(), static_cast<DWORD>(bytes), &returned)) return {};
        if (returned < bytes) {
            ids.resize(returned / sizeof(DWORD));
            return ids;
        }
        ids.resize(ids.size() * 2);
    }
}

}  // namespace

std::expected<bool, std::string> close_programs(const Path& folder) {
    const auto self = executable_path();
    return close_programs(folder, path_key(self ? *self : Path()), close_limit);
}

std::expected<bool, std::string> close_programs(const Path& folder, std::string_view own_key,
                                                std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;

    // Every image is taken before anything is ended.
    std::vector<wchar_t> buffer(32768);
    std::vector<ProcessImage> images;
    for (const DWORD pid : process_ids())
        if (auto image = process_image(pid, buffer)) images.push_back(std::move(*image));

    bool ended = false;
    const ProcessImage* stuck = nullptr;
    for (const ProcessImage& image : images) {
        if (!runs_inside(own_key, folder, image)) continue;
        const UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, image.pid));
        if (!process) {
            // Error 87: the process ended meanwhile.
            if (GetLastError() != ERROR_INVALID_PARAMETER) stuck = &image;
            continue;
        }
        // Once the deadline has passed the wait is 0, so a later process that does not end at once
        // is counted as stuck.
        const DWORD wait = wait_millis(deadline, std::chrono::steady_clock::now());
        TerminateProcess(process.get(), 1);
        if (WaitForSingleObject(process.get(), wait) == WAIT_OBJECT_0)
            ended = true;
        else
            stuck = &image;
    }
    if (stuck != nullptr)
        return std::unexpected(path_text(stuck->path) + " is still running and did not close within " +
                               std::to_string(close_limit.count()) + " s. Close it, then try again.");
    return ended;
}

}  // namespace veln
