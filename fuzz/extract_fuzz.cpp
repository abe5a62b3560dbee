// Arbitrary bytes as an installer: open it, extract its payload into a
// scratch folder (member names, path checks, folders, files), then remove it.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "archive/archive.hpp"

namespace {

const std::filesystem::path scratch = std::filesystem::path(std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp") /
                                      ("veln-extract-fuzz-" + std::to_string(getpid()));

// Removes the scratch folder when the fuzzer exits.
struct Cleanup {
    ~Cleanup() {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }
} cleanup;

// The stated sizes bound what an extraction writes; the scratch folder is
// memory, so larger archives are only opened.
constexpr std::uint64_t max_written = 16 << 20;

bool small(const veln::Archive& archive) {
    std::uint64_t stated = 0;
    for (const auto& entry : archive.zip().entries()) stated += std::min(entry.uncompressed_size, max_written + 1);
    return stated <= max_written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto installer = scratch / "setup.exe";
    const auto target = scratch / "target";
    std::filesystem::create_directories(scratch);
    if (std::FILE* f = std::fopen(installer.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    auto archive = veln::Archive::open(installer);
    if (archive && *archive && small(**archive)) {
        (void)(*archive)->extract_payload(target, [](auto, auto, auto) { return veln::IoResult<void>{}; });
        for (const auto& entry : (*archive)->zip().entries()) {
            if (entry.name.starts_with("payload/"))
                (void)(*archive)->extract_payload_file(entry.name.substr(8), scratch / "hook" / "file");
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(target, ignored);
    std::filesystem::remove_all(scratch / "hook", ignored);
    return 0;
}
