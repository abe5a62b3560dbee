// The elevation step in a process of its own, for the elevation tests. Its
// first argument picks the role:
//   relaunch SCOPE ADMIN TARGET [ARG...]
//       calls relaunch_elevated for the product "Sample App" (main_exe
//       "probe.exe") of scope SCOPE ("user" or "machine"), the install
//       folder TARGET, the administrator test ADMIN ("0" or "1") and the
//       arguments ARG, and writes the outcome to outcome.txt beside itself:
//       "nothing", "code N" or "message TEXT"
//   elevate-then-resume SCOPE ADMIN TARGET HOST TOKEN [ARG...]
//       the same through start-up's elevation step, with the webview host
//       HOST and TOKEN (none when HOST is empty); the outcome is "code N",
//       "message TEXT" or "resumed 0" or "resumed 1"
//   anything else
//       the elevated copy: appends each argument and a line feed, then a
//       line for each webview host variable it was given, "runonce" when
//       the RunOnce value of "Sample App" is there, then an empty line, to
//       elevated.txt beside itself, and ends with the code in
//       elevated-code.txt beside itself (0 without that file)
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
#include "main/restart.hpp"
#include "registration/registry.hpp"
#include "shell/host_env.hpp"

int main() {
    using namespace veln;
    const auto self = executable_path();
    if (!self) return 100;
    const std::filesystem::path here = self->parent_path().native();
    const std::vector<std::string> args = process_args();

    Config config;
    config.product = "Sample App";
    config.main_exe = L"probe.exe";
    if (args.size() >= 4 && args[0] == "relaunch") {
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
    if (args.size() >= 6 && args[0] == "elevate-then-resume") {
        config.scope = args[1] == "machine" ? Scope::Machine : Scope::User;
        const std::vector<std::string> forwarded(args.begin() + 6, args.end());
        const auto host =
            args[4].empty() ? std::nullopt : std::optional<shell::HostAddress>(shell::HostAddress{args[4], args[5]});
        const auto outcome = elevate_then_resume(config, path_from_utf8(args[3]), forwarded, args[2] == "1", host);
        std::ofstream out(here / "outcome.txt", std::ios::binary);
        if (!outcome)
            out << "message " << outcome.error();
        else if (outcome->exit_code)
            out << "code " << *outcome->exit_code;
        else
            out << "resumed " << outcome->resumed;
        return 0;
    }

    {
        std::ofstream out(here / "elevated.txt", std::ios::binary | std::ios::app);
        for (const std::string& arg : args) out << arg << '\n';
        for (const char* name : {shell::host_variable, shell::token_variable}) {
            if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
                out << name << '=' << value << '\n';
        }
        if (read_registry_string(Hive::current_user, run_once_key.substr(5), resume_value_name(config)))
            out << "runonce\n";
        out << '\n';
    }
    std::ifstream codes(here / "elevated-code.txt");
    unsigned long code = 0;
    codes >> code;
    return static_cast<int>(code);
}
