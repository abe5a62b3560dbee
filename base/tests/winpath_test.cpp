/*
 * Checks windows_components against a table. render turns the parts into one "kind:text" string,
 * so each case compares the whole sequence at once.
 */
#include "base/winpath.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veln {
namespace {

// Renders components as "kind:text" joined by blanks, which keeps the table short.
std::string render(std::string_view path) {
    std::string out;
    for (const auto& c : windows_components(path)) {
        static constexpr const char* names[] = {"prefix", "root", "cur", "up", "n"};
        if (!out.empty()) out += ' ';
        // The name is picked by the kind's integer value, so this array must follow the order of
        // the kind's enumerators.
        out += names[static_cast<int>(c.kind)];
        out += ':';
        out += c.text;
    }
    return out;
}

TEST(WindowsComponents, SplitsByTheWindowsRules) {
    const struct {
        const char* path;
        const char* want;
    } cases[] = {
        {"", ""},
        {"a/b\\c", "n:a n:b n:c"},
        {"a//b/", "n:a n:b"},
        {"./a/./b", "cur:. n:a n:b"},
        {"a/../..", "n:a up:.. up:.."},
        {"/a", "root:/ n:a"},
        {"\\a", "root:\\ n:a"},
        {"C:a", "prefix:C: n:a"},
        {"c:\\a", "prefix:c: root:\\ n:a"},
        {"C:./a", "prefix:C: n:a"},
        {"\\\\server\\share\\a", "prefix:\\\\server\\share root:\\ n:a"},
        {"//srv/sh", "prefix://srv/sh"},
        {"1:a", "n:1:a"},
        {"...", "n:..."},
    };
    // In these cases, repeated and trailing separators vanish, as does a "." after the first part
    // or after a drive. ".." is kept, "..." is a name, and "1:a" is not a drive.
    for (const auto& c : cases) EXPECT_EQ(render(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace veln
