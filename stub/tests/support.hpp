// Fixtures shared by the engine's tests: temporary folders under the
// prefix's Windows temp, the child programs beside the tests, small file
// helpers.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"

namespace veln::test {

// The folder of the running test executable (bin/), where the child
// programs lie.
std::filesystem::path bin_folder();
std::filesystem::path probe_exe();

// A fresh, empty folder under the Windows temporary folder. On destruction
// every process running from it is ended and the folder is removed.
class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view rel) const;

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
// Every file below the folder by its "/"-separated relative path, with its bytes.
std::map<std::string, std::string> folder_tree(const std::filesystem::path& folder);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Starts the program so that every process may query it and wait for it,
// but none may end it; the handle given back still may.
ChildProcess start_unstoppable(const std::filesystem::path& program, const std::vector<std::string>& args);

// Polls until the condition holds or the time is up; gives its last value.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(15));

// One member of a test installer: its bytes, or the file at `file` when set.
struct Member {
    std::string name;
    std::string bytes;
    std::filesystem::path file;
};

// Writes an executable image (a fake one unless `image` names a program), a
// ZIP archive of the members in order, and the payload trailer.
void write_installer(const std::filesystem::path& path, const std::vector<Member>& members,
                     const std::filesystem::path& image = {});

}  // namespace veln::test
