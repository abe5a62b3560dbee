// What a window's page was shown as installed against what is installed when
// its run starts.
#include "main/shown_install.hpp"

#include <gtest/gtest.h>

namespace veln {
namespace {

// changed_since_shown gives no message only when the folder matches regardless of letter case and
// the version text is identical, two empty versions included; otherwise it names what is installed
// now.
TEST(ChangedSinceShown, OnlyTheSameFolderAndVersionLetTheRunGoOn) {
    const Path folder = L"C:\\Programs\\Tool";
    // Every message ends with this sentence telling the user to restart Setup.
    const std::string again = " while Setup was open. Close Setup and start it again.";
    // Versions compare as text, so 1.0 differs from 1.0.0. At the same folder, an empty version
    // after a shown one reads as removed, and so does a missing entry, even when nothing was
    // shown. A different folder adds "in" and that folder, with its version when there is one.
    const struct {
        const char* name;
        InstallTarget shown;
        std::optional<InstallTarget> now;
        std::optional<std::string> want;
    } cases[] = {
        {"nothing then and now", {folder, {}}, InstallTarget{folder, {}}, {}},
        {"the version it was shown", {folder, "1.0.0"}, InstallTarget{folder, "1.0.0"}, {}},
        {"the folder in other letter case", {folder, "1.0.0"}, InstallTarget{L"c:\\programs\\TOOL", "1.0.0"}, {}},
        {"installed meanwhile", {folder, {}}, InstallTarget{folder, "3.0.0"}, "Tool 3.0.0 was installed" + again},
        {"updated meanwhile", {folder, "1.0.0"}, InstallTarget{folder, "3.0.0"}, "Tool 3.0.0 was installed" + again},
        {"the version written otherwise",
         {folder, "1.0.0"},
         InstallTarget{folder, "1.0"},
         "Tool 1.0 was installed" + again},
        {"its program gone", {folder, "1.0.0"}, InstallTarget{folder, {}}, "Tool was removed" + again},
        {"its entry gone", {folder, "1.0.0"}, std::nullopt, "Tool was removed" + again},
        {"an entry never there", {folder, {}}, std::nullopt, "Tool was removed" + again},
        {"installed elsewhere",
         {folder, {}},
         InstallTarget{L"D:\\Tool", "3.0.0"},
         "Tool 3.0.0 was installed in D:\\Tool" + again},
        {"moved elsewhere",
         {folder, "1.0.0"},
         InstallTarget{L"D:\\Tool", "1.0.0"},
         "Tool 1.0.0 was installed in D:\\Tool" + again},
        {"an entry elsewhere without its program",
         {folder, {}},
         InstallTarget{L"D:\\Tool", {}},
         "Tool was installed in D:\\Tool" + again},
    };
    for (const auto& c : cases) EXPECT_EQ(changed_since_shown("Tool", c.shown, c.now), c.want) << c.name;
}

}  // namespace
}  // namespace veln
