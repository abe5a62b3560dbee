// Arbitrary bytes as an executable: find the payload, open it as an archive
// and read every member to its end.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "archive/archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path path =
        std::filesystem::path(std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp") /
        ("veln-payload-fuzz-" + std::to_string(getpid()));
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    auto archive = veln::Archive::open(path);
    if (!archive || !*archive) return 0;
    for (const auto& entry : (*archive)->zip().entries())
        (void)(*archive)->read_member(entry.name, veln::theme_file_size_limit);
    return 0;
}
