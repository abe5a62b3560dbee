// Opens an installer's payload and, unless told only to open it, extracts
// every payload file: bench_extract open|extract INSTALLER [DEST]
#include <cstdio>
#include <string_view>

#include "archive/archive.hpp"

int main(int argc, char** argv) {
    if (argc < 3 || (std::string_view(argv[1]) == "extract" && argc < 4)) {
        std::fprintf(stderr, "usage: bench_extract open|extract INSTALLER [DEST]\n");
        return 2;
    }
    auto archive = veln::Archive::open(argv[2]);
    if (!archive || !*archive) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    if (std::string_view(argv[1]) == "open") {
        std::printf("%zu members\n", (*archive)->zip().entries().size());
        return 0;
    }
    const auto done = (*archive)->extract_payload(argv[3], [](auto, auto, auto) { return veln::IoResult<void>{}; });
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().display().c_str());
        return 1;
    }
    return 0;
}
