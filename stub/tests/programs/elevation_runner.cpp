// The elevation step in a process of its own, for the elevation tests. Its
// first argument picks the role:
//   relaunch SCOPE ADMIN TARGET [ARG...]
//       calls relaunch_elevated for the product "Sample App" (main_exe
//       "probe.exe") of scope SCOPE ("user" or "machine"), the install
//       folder TARGET, the administrator test ADMIN ("0" or "1") and the
//       arguments ARG, and writes the outcome to outcome.txt beside itself:
//       "nothing", "code N" or "message TEXT"
//   anything else
//       the elevated copy: appends each argument and a line feed, then an
//       empty line, to elevated.txt beside itself, and ends with the code
//       in elevated-code.txt beside itself (0 without that file)
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/utf.hpp"
#include "config/config.hpp"
#include "main/elevation.hpp"
#include "main/exits.hpp"

int main() {
    using namespace veln;
    const auto self = executable_path();
    if (!self) return 100;
    const std::filesystem::path here = self->parent_path().native();
    const std::vector<std::string> args = process_args();

    if (args.size() >= 4 && args[0] == "relaunch") {
        Config config;
        config.product = "Sample App";
        config.main_exe = L"probe.exe";
        config.scope = args[1] == "machine" ? Scope::Machine : Scope::User;
        const std::vector<std::string> forwarded(args.begin() + 4, args.end());
        const auto outcome = relaunch_elevated(config, path_from_utf8(args[3]), forwarded, args[2] == "1");
        std::ofstream out(here / "outcome.txt", std::ios::binary);
        if (!outcome)
            out << "message " << outcome.error();
        else if (!*outcome)
            out << "nothing";
        else
            out << "code " << **outcome;
        return 0;
    }

    {
        std::ofstream out(here / "elevated.txt", std::ios::binary | std::ios::app);
        for (const std::string& arg : args) out << arg << '\n';
        out << '\n';
    }
    std::ifstream codes(here / "elevated-code.txt");
    unsigned long code = 0;
    codes >> code;
    return static_cast<int>(code);
}
