// veln-pack: makes an installer from a stub, a config.toml and a product folder.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf.hpp"
#include "pack.hpp"

namespace {

constexpr const char* usage =
    "usage: veln-pack --stub FILE --config FILE --product FOLDER [--theme FOLDER] [--webview2 FILE] --out FILE\n";

int refuse(const std::string& message) {
    std::fprintf(stderr, "veln-pack: %s\n%s", message.c_str(), usage);
    return 2;
}

int run(const std::vector<std::string>& args) {
    veln::pack::Inputs in;
    std::filesystem::path out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view flag = args[i];
        if (i + 1 >= args.size()) return refuse("missing value after " + std::string(flag));
        const auto value = veln::path_from_utf8(args[++i]);
        if (flag == "--stub")
            in.stub = value;
        else if (flag == "--config")
            in.config = value;
        else if (flag == "--product")
            in.product = value;
        else if (flag == "--theme")
            in.theme = value;
        else if (flag == "--webview2")
            in.webview2_setup = value;
        else if (flag == "--out")
            out = value;
        else
            return refuse("unknown option " + std::string(flag));
    }
    if (in.stub.empty() || in.config.empty() || in.product.empty() || out.empty())
        return refuse("--stub, --config, --product and --out are required");

    if (auto made = veln::pack::make_installer(in, out); !made) {
        std::fprintf(stderr, "veln-pack: %s\n", made.error().display().c_str());
        return 1;
    }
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
