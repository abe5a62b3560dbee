// Temporary folders and file helpers for every room's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace veln::test {

// A fresh, empty folder under the temporary folder, removed with everything
// inside when the test is done. On Windows every process still running from
// it is ended first.
class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    const std::filesystem::path& path() const { return path_; }
    // The path below the folder named by UTF-8 text.
    std::filesystem::path operator/(std::string_view rel) const;

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
// Writes the bytes, making the folders on the way.
void write_file(const std::filesystem::path& path, std::string_view bytes);
inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Every file below the folder by its "/"-separated relative path, with its
// bytes; empty when there is no such folder.
std::map<std::string, std::string> folder_tree(const std::filesystem::path& folder);

// Writes the `width` low bytes of `value` at `at`, the least significant first.
inline void put_le(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

}  // namespace veln::test
