// Opens the input as a ZIP archive and reads every member to its end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "archive/zip.hpp"
#include "testing/memory_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto zip = veln::zip::Reader::open(std::make_unique<veln::MemorySource>(std::span(data, size)));
    if (!zip) return 0;
    std::array<std::uint8_t, 8192> buffer{};
    for (std::size_t i = 0; i < zip->entries().size(); ++i) {
        (void)zip->find(zip->entries()[i].name);
        auto member = zip->open_member(i);
        if (!member) continue;
        // Reads in 8 KiB chunks until an error or a read of zero bytes ends the member; members
        // that fail to open are skipped.
        for (;;) {
            const auto got = member->read(buffer);
            if (!got || *got == 0) break;
        }
    }
    return 0;
}
