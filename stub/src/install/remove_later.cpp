#include "install/remove_later.hpp"

#include <windows.h>

#include <string>

#include "base/process.hpp"
#include "base/system_folders.hpp"
#include "base/utf.hpp"

namespace veln {

namespace {

// cmd replaces %i and %name% in the line, also between double quotes; a
// folder whose text holds "%" reaches the loop through a variable that
// delayed expansion inserts after those replacements, unscanned.
constexpr wchar_t folder_variable[] = L"VELN_REMOVE_FOLDER";
constexpr std::string_view delayed_reference = "!VELN_REMOVE_FOLDER!";

}  // namespace

std::string removal_loop(std::string_view folder) {
    const std::string quoted = "\"" + std::string(folder) + "\"";
    // The folder's files and then the folder, never a tree: cmd's own tree
    // removal follows links where Wine makes them.
    return "for /l %i in (1,1,10) do @(ping 127.0.0.1 -n 2 > nul & del /f /q \"" + std::string(folder) +
           "\\*\" 2> nul & rmdir " + quoted + " 2> nul & if not exist " + quoted + " exit)";
}

IoResult<void> remove_folder_later(const Path& folder) {
    const auto cmd = system_program(L"cmd.exe");
    if (!cmd) return std::unexpected(cmd.error());
    const std::string text = path_text(folder);
    // No AutoRun command, and delayed expansion only where asked for: either
    // switched on in the registry would change the line.
    ProcessSpec spec{*cmd,
                     {"/D", "/V:OFF", "/C"},
                     removal_loop(text),
                     CREATE_NO_WINDOW,
                     temp_folder().value_or(Path()),
                     StdHandles::inherit};
    if (text.find('%') != std::string::npos) {
        SetEnvironmentVariableW(folder_variable, folder.c_str());
        spec.args = {"/D", "/V:ON", "/C"};
        spec.raw_tail = removal_loop(delayed_reference);
    }
    auto child = start_process(spec);
    if (!child) return std::unexpected(child.error());
    return {};
}

}  // namespace veln
