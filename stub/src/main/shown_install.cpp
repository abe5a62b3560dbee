/*
 * Compares what the page was shown with what is installed now, and words the message a run stops
 * with when they differ.
 */
#include "main/shown_install.hpp"

#include "base/unicode.hpp"
#include "base/utf.hpp"

namespace veln {

std::optional<std::string> changed_since_shown(std::string_view product, const InstallTarget& shown,
                                               const std::optional<InstallTarget>& now) {
    // Folders are compared through windows_name_key rather than as raw text. An empty now never
    // counts as the same folder.
    const bool same_folder =
        now && windows_name_key(path_text(now->target)) == windows_name_key(path_text(shown.target));
    // The same folder with the same version, including both versions being absent, means
    // unchanged.
    if (same_folder && now->installed == shown.installed) return std::nullopt;
    // The window's Info cannot be read again, so the remedy is a new start.
    constexpr std::string_view again = " while Setup was open. Close Setup and start it again.";
    std::string message(product);
    // Example: for "App" now at 2.0 in another folder, the message reads "App 2.0 was installed in
    // <folder> while Setup was open...". With now empty, it reads "App was removed ...".
    if (now && now->installed) message += " " + *now->installed;
    if (now && !same_folder) {
        message += " was installed in " + path_text(now->target);
    } else if (now && now->installed) {
        message += " was installed";
    } else {
        message += " was removed";
    }
    return message.append(again);
}

}  // namespace veln
