// The one way this program starts another: a program and its arguments,
// quoted by the standard Windows rules, a bare program name looked for in
// the system folders and PATH only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/handles.hpp"
#include "base/io_error.hpp"
#include "base/path.hpp"

namespace veln {

enum class StdHandles : std::uint8_t {
    inherit,  // this process's standard input, output and error
    null,     // all three on the NUL device
    pipes,    // input and output on new pipes (error inherited), for a hook that talks
};

struct ProcessSpec {
    // A path with a folder is started as written; a bare name is looked for
    // in the system folder, the Windows folder and the absolute entries of
    // PATH, with ".exe" added when it has no extension.
    Path program;
    std::vector<std::string> args;
    // Appended after one blank exactly as it stands, without quoting.
    std::string raw_tail;
    DWORD creation_flags = 0;
    // None: this process's current folder.
    std::optional<Path> working_folder;
    StdHandles std_handles = StdHandles::inherit;
};

struct ChildProcess {
    std::uint32_t pid = 0;
    UniqueHandle process;
    UniqueHandle thread;
    // With StdHandles::pipes: the writing end of the child's input and the
    // reading end of its output.
    UniqueHandle input;
    UniqueHandle output;
};

// The command line: the program between double quotes, then each argument
// after one blank, quoted where needed, then the raw tail.
std::wstring command_line(const Path& program, const std::vector<std::string>& args, std::string_view raw_tail = {});
// Appends one argument in the form CommandLineToArgvW reads back unchanged,
// between double quotes only where it is empty or holds a blank or a tab.
void append_argument(std::wstring& line, std::wstring_view arg);

// Starts the process with this process's environment; the child inherits
// no handle but its standard ones.
IoResult<ChildProcess> start_process(const ProcessSpec& spec);

// Waits without a time limit and gives the exit code.
IoResult<std::uint32_t> wait_for_exit(HANDLE process);

// A program of the Windows system folder, such as cmd.exe, by its full path,
// so that no copy in the current folder or on PATH is taken instead.
IoResult<Path> system_program(std::wstring_view file_name);

// Runs a system program without a console window and waits for its exit code.
IoResult<std::uint32_t> run_system_program(std::wstring_view file_name, std::vector<std::string> args);

// The running executable's own path.
IoResult<Path> executable_path();

}  // namespace veln
