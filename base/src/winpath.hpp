// Path components by the Windows rules, on UTF-8 text, whatever the host.
#pragma once

#include <string_view>
#include <vector>

namespace veln {

struct PathComponent {
    enum class Kind : unsigned char {
        prefix,   // a drive ("C:") or UNC ("\\server\share") prefix
        root,     // the separator after a prefix, or at the very start
        current,  // "." at the very start
        parent,   // ".."
        normal,
    };
    Kind kind;
    std::string_view text;
    bool operator==(const PathComponent&) const = default;
};

// "/" and "\" both separate; empty components are dropped, and so is "."
// except as the very first component.
std::vector<PathComponent> windows_components(std::string_view path);

// True for a name Windows keeps for a device: CON, PRN, AUX, NUL, the
// console's CONIN$ and CONOUT$, COM0 to COM9 and LPT0 to LPT9 (also with the
// digits ¹ ² ³), in any case, alone or before an extension, trailing blanks
// allowed. Such a name opens the device.
bool is_device_name(std::string_view component);

// True when Windows creates a file of exactly this name: no device name, no
// colon (which names a stream of the file before it), and no trailing dot or
// blank (which Windows drops).
bool is_exact_file_name(std::string_view component);

}  // namespace veln
