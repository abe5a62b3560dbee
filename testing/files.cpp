/*
 * Gives tests private scratch folders and whole-file helpers. TempFolder names a folder by process
 * id and a per-process counter, empties and makes it on construction and removes it in its
 * destructor. read_file, write_file and folder_tree move whole files as byte strings.
 */
#include "testing/files.hpp"

#include <atomic>
#include <fstream>
#include <sstream>

#include "base/utf.hpp"

#ifdef _WIN32
#include <windows.h>

#include "base/remove_tree.hpp"
#include "install/processes.hpp"
#else
#include <unistd.h>
#endif

namespace veln::test {

namespace {

unsigned long process_id() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

TempFolder::TempFolder() {
    // Shared by all TempFolders in the process, so two folders in one test get different names;
    // the pid keeps parallel processes apart.
    static std::atomic<unsigned> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("veln-test-" + std::to_string(process_id()) + "-" + std::to_string(++counter));
    // Clears a folder left by an earlier process that had the same id.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
#ifdef _WIN32
    // A program a failed test left running would hold its files.
    (void)close_programs(path_);
    (void)remove_tree(path_);
#else
    // The error_code overload keeps the destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
#endif
}

std::filesystem::path TempFolder::operator/(std::string_view rel) const { return path_ / path_from_utf8(rel).native(); }

// A missing file gives an empty string, since the unopened stream yields no bytes.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::map<std::string, std::string> folder_tree(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(folder, error);
    // The error_code overloads end the walk quietly on a missing folder or a failed step, keeping
    // what was gathered.
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file())
            files[it->path().lexically_relative(folder).generic_string()] = read_file(it->path());
    }
    return files;
}

}  // namespace veln::test
