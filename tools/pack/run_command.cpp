#include "run_command.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

#include <cerrno>
#include <string>

#include "base/utf.hpp"

namespace veln::pack {

namespace {

IoError failed(const std::string& program, const std::string& why) {
    return IoError::make(ErrorKind::other, program + " " + why);
}

#ifdef _WIN32
// The standard Windows quoting of one argument.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        line.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        line += c;
    }
    line.append(2 * slashes, L'\\');
    line += L'"';
}
#endif

}  // namespace

IoResult<void> run_command(const std::string& program, const std::vector<std::string>& args) {
#ifdef _WIN32
    std::wstring line = L"\"" + widen(program) + L"\"";
    for (const auto& arg : args) {
        line += L' ';
        append_quoted(line, widen(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return std::unexpected(failed(program, "could not start: " + IoError::last_os().display()));
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
#else
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ); error != 0) {
        return std::unexpected(failed(program, "could not start: " + IoError::os(error).display()));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(failed(program, "could not be waited for: " + IoError::last_os().display()));
    }
    if (!WIFEXITED(status))
        return std::unexpected(failed(program, "ended by signal " + std::to_string(WTERMSIG(status))));
    const int code = WEXITSTATUS(status);
#endif
    if (code != 0) return std::unexpected(failed(program, "ended with exit code " + std::to_string(code)));
    return {};
}

}  // namespace veln::pack
