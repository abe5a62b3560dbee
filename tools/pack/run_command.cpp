/*
 * Runs an external program to completion and turns a failure to start it, a failure to wait for
 * it, or a nonzero ending into an IoError whose text begins with the program's name. On Windows it
 * goes through the base process helpers. Elsewhere it uses posix_spawnp with the current
 * environment and waits with waitpid.
 */
#include "run_command.hpp"

#ifdef _WIN32
#include "base/process.hpp"
#else
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;
#endif

#include <string>

#include "base/utf.hpp"

namespace veln::pack {

namespace {

IoError failed(const std::string& program, const std::string& why) {
    return IoError::make(ErrorKind::other, program + " " + why);
}

}  // namespace

IoResult<void> run_command(const std::string& program, const std::vector<std::string>& args) {
#ifdef _WIN32
    ProcessSpec spec;
    spec.program = path_from_utf8(program);
    spec.args = args;
    const auto child = start_process(spec);
    if (!child) return std::unexpected(failed(program, "could not start: " + child.error().display()));
    const auto code = wait_for_exit(child->process.get());
    if (!code) return std::unexpected(failed(program, "could not be waited for: " + code.error().display()));
    if (*code != 0) return std::unexpected(failed(program, "ended with exit code " + std::to_string(*code)));
#else
    // argv[0] is the program text itself, followed by the arguments and the null terminator that
    // posix_spawnp requires; the const_casts match its char* signature.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ); error != 0) {
        return std::unexpected(failed(program, "could not start: " + IoError::os(error).display()));
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it, so an interrupted wait is not reported as a
    // failure of the command.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(failed(program, "could not be waited for: " + IoError::last_os().display()));
    }
    // A child that did not exit normally, for example one killed by a signal, is reported with the
    // signal number instead of an exit code.
    if (!WIFEXITED(status))
        return std::unexpected(failed(program, "ended by signal " + std::to_string(WTERMSIG(status))));
    if (const int code = WEXITSTATUS(status); code != 0)
        return std::unexpected(failed(program, "ended with exit code " + std::to_string(code)));
#endif
    return {};
}

}  // namespace veln::pack
