// veln-pack: makes an installer from a stub, a config.toml and a product folder.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf.hpp"
#include "pack.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr const char* usage =
    "usage: veln-pack --stub FILE --config FILE --product FOLDER [--theme FOLDER] [--webview2 FILE] --out FILE\n";

constexpr const char* help =
    "Makes a Windows installer from the setup stub, a config.toml and the product's files.\n"
    "\n"
    "  --stub FILE        the setup stub, veln-setup.exe (signed or not)\n"
    "  --config FILE      the product's config.toml; packing stops at the first fault the stub would refuse\n"
    "  --product FOLDER   the product's files, installed into the install folder; must hold main_exe\n"
    "  --theme FOLDER     optional: the setup window's pages; its start page must be index.html\n"
    "  --webview2 FILE    optional: Microsoft's WebView2 bootstrapper, run where the runtime is missing\n"
    "  --out FILE         the installer to write; it appears whole or not at all\n"
    "  -h, --help         this text\n"
    "\n"
    "With a [sign] table in config.toml its command signs the uninstaller inside and the installer.\n"
    "A written installer is named on standard output with its size, the number of product files, their\n"
    "bytes and what they deflated to; warnings and refusals go to standard error, and so does the\n"
    "progress of a long packing when standard error is a terminal.\n"
    "Exit codes: 0 written, 1 refused or failed, 2 wrong command line.\n";

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (auto at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

bool is_terminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

// One line on a terminal, rewritten as the packing moves and erased at its end.
class Progress {
public:
    void show(std::uint64_t done, std::uint64_t total) {
        const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (percent == shown_) return;
        shown_ = percent;
        std::fprintf(stderr, "\rveln-pack: packing the product: %d%%", percent);
        std::fflush(stderr);
    }
    void clear() {
        if (shown_ < 0) return;
        shown_ = -1;
        std::fputs("\r\x1b[K", stderr);
    }

private:
    int shown_ = -1;
};

int refuse(const std::string& message) {
    std::fprintf(stderr, "veln-pack: %s\n%s", message.c_str(), usage);
    return 2;
}

int run(const std::vector<std::string>& args) {
    if (std::ranges::any_of(args, [](std::string_view a) { return a == "--help" || a == "-h"; })) {
        std::fputs(usage, stdout);
        std::fputs(help, stdout);
        return 0;
    }
    std::filesystem::path stub, config, product, theme, webview2, out;
    const std::pair<std::string_view, std::filesystem::path*> options[] = {
        {"--stub", &stub},   {"--config", &config},     {"--product", &product},
        {"--theme", &theme}, {"--webview2", &webview2}, {"--out", &out},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        const auto* option = std::ranges::find(options, flag, [](const auto& o) { return o.first; });
        if (option == std::end(options)) return refuse("unknown option " + flag);
        if (i + 1 >= args.size() || args[i + 1].empty()) return refuse("missing value after " + flag);
        *option->second = veln::path_from_utf8(args[++i]).native();
    }
    veln::pack::Inputs in{stub, config, product};
    if (!theme.empty()) in.theme = theme;
    if (!webview2.empty()) in.webview2_setup = webview2;
    if (in.stub.empty() || in.config.empty() || in.product.empty() || out.empty())
        return refuse("--stub, --config, --product and --out are required");

    Progress progress;
    veln::pack::Observer observer;
    observer.warning = [&](const std::string& warning) {
        progress.clear();
        std::fprintf(stderr, "veln-pack: warning: %s\n", warning.c_str());
    };
    if (is_terminal(stderr))
        observer.progress = [&](std::uint64_t done, std::uint64_t total) { progress.show(done, total); };
    const auto made = veln::pack::make_installer(in, out, observer);
    progress.clear();
    if (!made) {
        std::fprintf(stderr, "veln-pack: %s\n", made.error().display().c_str());
        return 1;
    }
    std::printf("veln-pack: wrote %s (%s bytes): %s product files, %s bytes deflated to %s\n",
                veln::path_text(out).c_str(), grouped(made->size).c_str(), grouped(made->product_files).c_str(),
                grouped(made->product_bytes).c_str(), grouped(made->deflated).c_str());
    return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(veln::utf8_lossy(argv[i]));
    return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
