#include "registration/shortcuts.hpp"

#include <gtest/gtest.h>

#include "base/utf.hpp"
#include "testing/stand_in.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;

// Inside a single-quoted PowerShell literal only quote characters end the text, so each
// single-quote character is written twice, the multi-byte ones included, while neighbouring
// characters and the empty text pass unchanged.
TEST(PsEscape, DoublesEverySingleQuoteCharacter) {
    struct Case {
        std::string_view text;
        std::string_view escaped;
    };
    const Case cases[] = {
        {"", ""},
        {"O'Brien Tool", "O''Brien Tool"},
        {"''", "''''"},
        {"\xE2\x80\x98"
         "a\xE2\x80\x99"
         "b\xE2\x80\x9A"
         "c\xE2\x80\x9B",
         "\xE2\x80\x98\xE2\x80\x98"
         "a\xE2\x80\x99\xE2\x80\x99"
         "b\xE2\x80\x9A\xE2\x80\x9A"
         "c\xE2\x80\x9B\xE2\x80\x9B"},
        // Double quotes, dollar signs and backquotes mean nothing in single quotes.
        {"\"$env:x`n\"", "\"$env:x`n\""},
        // Neighbours of the single quotes: U+2017, U+201C, U+201D and U+0080-based forms.
        {"\xE2\x80\x97\xE2\x80\x9C\xE2\x80\x9D\xC2\x98", "\xE2\x80\x97\xE2\x80\x9C\xE2\x80\x9D\xC2\x98"},
        {"Ann\xE2\x80\x99", "Ann\xE2\x80\x99\xE2\x80\x99"},
    };
    for (const Case& c : cases) EXPECT_EQ(ps_escape(c.text), c.escaped) << c.text;
}

TEST(PsQuote, QuotesPathsAndLists) {
    // The wide path is turned into UTF-8 before escaping, so its U+2019 comes out as three bytes
    // written twice, and the whole path sits between plain single quotes.
    EXPECT_EQ(ps_quote(fs::path(L"C:\\Users\\Ann\u2019s\\Tool")), "'C:\\Users\\Ann\xE2\x80\x99\xE2\x80\x99s\\Tool'");
    // An unpaired surrogate in a path becomes U+FFFD.
    EXPECT_EQ(ps_quote(fs::path(std::wstring(L"C:\\a") + wchar_t(0xD800))), "'C:\\a\xEF\xBF\xBD'");
    // ps_quote_all keeps the order of its input and gives one quoted literal per text.
    const std::string_view texts[] = {"Programs", "it's"};
    EXPECT_EQ(ps_quote_all(texts), (std::vector<std::string>{"'Programs'", "'it''s'"}));
}

TEST(ShortcutScript, CreatesAndRemoves) {
    const std::string_view both[] = {"Programs", "Desktop"};
    const fs::path folder = L"C:\\Users\\ann\\AppData\\Local\\Programs\\Tool";
    // Given a link, the loop creates each shortcut with the link's target and working folder, and
    // the product name gets .lnk appended inside the same escaped literal.
    EXPECT_EQ(shortcut_script("Tool", ShortcutLink{folder / "tool.exe", folder}, both),
              "$ErrorActionPreference = 'Stop'; foreach ($f in 'Programs','Desktop') { $s = (New-Object -ComObject "
              "WScript.Shell).CreateShortcut((Join-Path ([Environment]::GetFolderPath($f)) 'Tool.lnk')); $s.TargetPath "
              "= 'C:\\Users\\ann\\AppData\\Local\\Programs\\Tool\\tool.exe'; $s.WorkingDirectory = "
              "'C:\\Users\\ann\\AppData\\Local\\Programs\\Tool'; $s.Save() }");
    const std::string_view machine[] = {"CommonPrograms", "CommonDesktopDirectory"};
    // Without a link the same loop removes the files instead, and SilentlyContinue keeps an absent
    // shortcut from stopping the script.
    EXPECT_EQ(shortcut_script("O'Brien Tool", std::nullopt, machine),
              "$ErrorActionPreference = 'Stop'; foreach ($f in 'CommonPrograms','CommonDesktopDirectory') { "
              "Remove-Item -LiteralPath (Join-Path ([Environment]::GetFolderPath($f)) 'O''Brien Tool.lnk') "
              "-ErrorAction SilentlyContinue }");
}

TEST(ShortcutFolders, FollowScopeAndFlags) {
    struct Case {
        Scope scope;
        Shortcuts flags;
        std::vector<std::string_view> folders;
    };
    // User scope maps the two flags to Programs and Desktop, and machine scope to their Common
    // forms. The start menu comes before the desktop, and no flag gives an empty list.
    const Case cases[] = {
        {Scope::User, {true, true}, {"Programs", "Desktop"}},
        {Scope::User, {true, false}, {"Programs"}},
        {Scope::User, {false, true}, {"Desktop"}},
        {Scope::Machine, {true, true}, {"CommonPrograms", "CommonDesktopDirectory"}},
        {Scope::Machine, {false, true}, {"CommonDesktopDirectory"}},
        {Scope::Machine, {false, false}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(shortcut_folders(c.scope, c.flags), c.folders) << static_cast<int>(c.scope);
}

// PowerShell replaced by the recording stand-in.
class Shortcut : public ::testing::Test {
protected:
    // Stands in for the system's PowerShell and is asked afterwards for the command lines it was
    // started with. exit_codes and remove_program change how later starts behave.
    test::StandIn powershell{L"WindowsPowerShell\\v1.0\\powershell.exe"};
    Config config;

    // A product name holding a quote and a main program below a subfolder make every test cover
    // escaping and the join of the target folder with main_exe.
    Shortcut() {
        config.product = "O'Brien Tool";
        config.main_exe = L"bin\\tool.exe";
    }
    // The command line PowerShell gets for the script.
    std::string line(std::string_view script) const {
        return "\"" + path_text(powershell.path()) + "\" -NoProfile -NonInteractive -Command \"" + std::string(script) +
               "\"";
    }
};

TEST_F(Shortcut, CreateRunsOneScriptWithFourArguments) {
    config.shortcuts = {true, true};
    const fs::path target = L"C:\\Users\\Ann\u2019s PC\\AppData\\Local\\Programs\\O'Brien Tool";
    // The target holds both a typographic and an ASCII quote, so the script below shows each of
    // them doubled in both paths.
    ASSERT_TRUE(create_shortcuts(config, target));

    const std::string script =
        "$ErrorActionPreference = 'Stop'; foreach ($f in 'Programs','Desktop') { $s = (New-Object -ComObject "
        "WScript.Shell).CreateShortcut((Join-Path ([Environment]::GetFolderPath($f)) 'O''Brien Tool.lnk')); "
        "$s.TargetPath = 'C:\\Users\\Ann\xE2\x80\x99\xE2\x80\x99s PC\\AppData\\Local\\Programs\\O''Brien "
        "Tool\\bin\\tool.exe'; $s.WorkingDirectory = 'C:\\Users\\Ann\xE2\x80\x99\xE2\x80\x99s "
        "PC\\AppData\\Local\\Programs\\O''Brien Tool'; $s.Save() }";
    const auto calls = powershell.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0], line(script));
    // Splitting the line back into arguments proves the script arrives as a single fourth argument
    // and is not broken at its spaces.
    EXPECT_EQ(test::StandIn::arguments(calls[0]),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", script}));
}

TEST_F(Shortcut, MachineDesktopAlone) {
    config.scope = Scope::Machine;
    config.shortcuts = {false, true};
    ASSERT_TRUE(create_shortcuts(config, L"C:\\Program Files\\Tool"));
    const auto calls = powershell.calls();
    ASSERT_EQ(calls.size(), 1U);
    // Machine scope with only the desktop flag leaves one folder in the loop.
    EXPECT_NE(calls[0].find("foreach ($f in 'CommonDesktopDirectory') {"), std::string::npos) << calls[0];
}

TEST_F(Shortcut, NoFlagsStartNothing) {
    config.shortcuts = {false, false};
    EXPECT_TRUE(create_shortcuts(config, L"C:\\Program Files\\Tool"));
    // With both flags off, create_shortcuts succeeds without starting PowerShell at all.
    EXPECT_TRUE(powershell.calls().empty());
}

TEST_F(Shortcut, NonZeroExitIsAFailure) {
    // A small code and the largest 32-bit one must both count as failure; each costs one start,
    // hence the two recorded calls.
    for (const std::string_view code : {"1", "4294967295"}) {
        powershell.exit_codes(code);
        const auto made = create_shortcuts(config, L"C:\\Program Files\\Tool");
        ASSERT_FALSE(made) << code;
        EXPECT_EQ(made.error().kind, ErrorKind::other);
        EXPECT_EQ(made.error().display(), "PowerShell could not write the .lnk files");
    }
    EXPECT_EQ(powershell.calls().size(), 2U);
}

TEST_F(Shortcut, PowerShellThatCannotStart) {
    powershell.remove_program();
    const auto made = create_shortcuts(config, L"C:\\Program Files\\Tool");
    ASSERT_FALSE(made);
    // A start that fails gives the operating-system error of that start, not the message used for
    // a non-zero exit.
    EXPECT_EQ(made.error().display(), IoError::os(ERROR_FILE_NOT_FOUND).display());
    // Removing stays silent.
    remove_shortcuts(false, "Tool");
}

TEST_F(Shortcut, RemoveClearsBothPlacesAndIgnoresTheExitCode) {
    // Every start now exits with 1; remove_shortcuts returns nothing, so only the recorded lines
    // can be checked.
    powershell.exit_codes("1");
    remove_shortcuts(false, "O'Brien Tool");
    // True selects machine scope and the Common folders, false the user folders.
    remove_shortcuts(true, "Tool");
    const auto calls = powershell.calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0], line("$ErrorActionPreference = 'Stop'; foreach ($f in 'Programs','Desktop') { Remove-Item "
                             "-LiteralPath (Join-Path ([Environment]::GetFolderPath($f)) 'O''Brien Tool.lnk') "
                             "-ErrorAction SilentlyContinue }"));
    EXPECT_EQ(calls[1],
              line("$ErrorActionPreference = 'Stop'; foreach ($f in 'CommonPrograms','CommonDesktopDirectory') "
                   "{ Remove-Item -LiteralPath (Join-Path ([Environment]::GetFolderPath($f)) 'Tool.lnk') "
                   "-ErrorAction SilentlyContinue }"));
}

}  // namespace
}  // namespace veln
