/*
 * Builds timestamped lines for install.log and appends them, and names the temporary folder that
 * takes the log when the install folder cannot. append_log stamps the current time through
 * log_line, creates the folder if needed, opens the file with append-only access, and writes until
 * every byte of the line has gone.
 */
#include "install/install_log.hpp"

#include <windows.h>

#include <chrono>

#include "archive/root_names.hpp"
#include "base/file.hpp"
#include "base/handles.hpp"
#include "base/system_folders.hpp"
#include "base/unicode.hpp"
#include "base/utf.hpp"

namespace veln {

std::string log_line(std::uint64_t unix_seconds, std::string_view message) {
    std::string line = "[" + std::to_string(unix_seconds) + "] ";
    line += escape_controls(message);
    line += '\n';
    return line;
}

IoResult<void> append_log(const Path& folder, std::string_view message) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which is stamped as 0 instead of wrapping to
    // a huge unsigned number.
    const std::string line = log_line(seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0, message);

    if (auto made = create_folders(folder); !made) return made;
    const Path path = folder / install_log_name.wide();
    // Append access alone: every write lands at the end, whoever else writes.
    UniqueFile file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(IoError::last_os());
    // WriteFile may write fewer bytes than asked, so the loop resumes from where the last write
    // stopped and a line is never cut short.
    std::size_t done = 0;
    while (done < line.size()) {
        DWORD wrote = 0;
        if (!WriteFile(file.get(), line.data() + done, static_cast<DWORD>(line.size() - done), &wrote, nullptr))
            return std::unexpected(IoError::last_os());
        done += wrote;
    }
    return {};
}

IoResult<Path> setup_temp_folder(std::string_view product) {
    auto temp = temp_folder();
    if (!temp) return temp;
    return *temp / path_from_utf8(std::string(product) + " Setup");
}

}  // namespace veln
