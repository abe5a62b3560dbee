/*
 * Tests Config::parse's checks on config.toml text. Each case builds a document from the five
 * required keys, with some values replaced or added, plus appended tables, and compares either
 * "ok" or the exact first error message. The checks run in a fixed order and parse reports only
 * the first failure, so several tests pin that order. The last tests cover placeholder expansion
 * in Config::target_dir, Sign::expand and Run::words.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/utf.hpp"
#include "config/config.hpp"

namespace veln {
namespace {

// A config.toml from the required keys, with top-level values replaced or
// added (TOML value texts), followed by more text.
std::string doc(const std::map<std::string, std::string>& values = {}, std::string_view rest = "") {
    // The defaults are TOML literal strings in single quotes, so backslashes in replacement values
    // stay as written. The map sorts its keys, so lines come out alphabetically, with added keys
    // such as scope and target sorted in among them.
    std::map<std::string, std::string> all = {{"product", "'Foo'"},
                                              {"version", "'1.0'"},
                                              {"publisher", "'Acme'"},
                                              {"main_exe", "'foo.exe'"},
                                              {"payload", "'dist'"}};
    // operator[] replaces a default or adds a new key.
    for (const auto& [key, value] : values) all[key] = value;
    std::string out;
    for (const auto& [key, value] : all) out += key + " = " + value + "\n";
    // rest goes after every top-level key, because a key written after a table header would belong
    // to that table.
    return out + std::string(rest);
}

// Config::parse reports its failure as a plain message string, which is returned as it is.
std::string outcome(const std::string& text) {
    auto config = Config::parse(text);
    return config ? "ok" : config.error();
}

struct Case {
    std::string toml;
    std::string want;  // "ok" or the message
};

// On a mismatch, the whole TOML text is printed.
void expect_outcomes(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(outcome(c.toml), c.want) << c.toml;
}

// A TOML literal string for use as the scope value.
const std::string machine = "'machine'";

// The default target depends on scope. An empty target under machine scope still gets the
// {programfiles} default, and a given target is stored with its placeholders unexpanded.
TEST(ConfigCheck, StoresTheDefaultTargetOfTheScope) {
    const auto user = Config::parse(doc());
    ASSERT_TRUE(user) << user.error();
    EXPECT_EQ(user->target, "{localappdata}\\Programs\\{product}");
    const auto for_all = Config::parse(doc({{"scope", machine}, {"target", "''"}}));
    ASSERT_TRUE(for_all) << for_all.error();
    EXPECT_EQ(for_all->target, "{programfiles}\\{product}");
    const auto given = Config::parse(doc({{"target", "'D:\\Apps\\{product}'"}}));
    ASSERT_TRUE(given) << given.error();
    EXPECT_EQ(given->target, "D:\\Apps\\{product}");
}

TEST(ConfigCheck, ChecksProductAndVersion) {
    const std::string product = "product must be a name usable as a file name, got ";
    const std::string version = "version must be dotted numbers like 1.2.3, got ";
    expect_outcomes({
        {doc({{"product", "'My Tool 2.0'"}}), "ok"},
        // A product names a folder and a file: controls below U+0020, names
        // of dots and blanks only (which Windows reads as "." or "..") and
        // device names are refused as well; DEL and the C1 controls, which
        // Windows takes in a file name, pass.
        {doc({{"product", "\"a\\tb\""}}), product + "\"a\\tb\""},
        {doc({{"product", "\"Foo\\u0000Tail\""}}), product + "\"Foo\\0Tail\""},
        {doc({{"product", "\"a\\u001fb\""}}), product + "\"a\\u{1f}b\""},
        {doc({{"product", "\"a\\u007fb\""}}), "ok"},
        {doc({{"product", "\"a\\u0080b\""}}), "ok"},
        {doc({{"product", "\"a\\u0085b\""}}), "ok"},
        {doc({{"product", "\"a\\u009fb\""}}), "ok"},
        {doc({{"product", "\"a\\u00a0b\""}}), "ok"},
        {doc({{"product", "'.'"}}), product + "\".\""},
        {doc({{"product", "'..'"}}), product + "\"..\""},
        {doc({{"product", "'. ..'"}}), product + "\". ..\""},
        {doc({{"product", "'  '"}}), product + "\"  \""},
        {doc({{"product", "'.a'"}}), "ok"},
        {doc({{"product", "'Nul'"}}), product + "\"Nul\""},
        {doc({{"product", "'com1.app'"}}), product + "\"com1.app\""},
        {doc({{"product", "'CONIN$'"}}), product + "\"CONIN$\""},
        {doc({{"product", "'conout$.app'"}}), product + "\"conout$.app\""},
        {doc({{"product", "'ConOut$ .'"}}), product + "\"ConOut$ .\""},
        {doc({{"product", "'Console'"}}), "ok"},
        {doc({{"product", "'Acme Inc.'"}}), "ok"},
        {doc({{"product", "''"}}), product + "\"\""},
        {doc({{"product", "'a/b'"}}), product + "\"a/b\""},
        {doc({{"product", "'a:b'"}}), product + "\"a:b\""},
        {doc({{"product", "'a\\b'"}}), product + "\"a\\\\b\""},
        {doc({{"product", "'a\"b'"}}), product + "\"a\\\"b\""},
        {doc({{"product", "'a|b'"}}), product + "\"a|b\""},
        {doc({{"version", "'1'"}}), "ok"},
        {doc({{"version", "'1.2.3.4.5'"}}), "ok"},
        {doc({{"version", "'01.002'"}}), "ok"},
        {doc({{"version", "'123456789012345678901234567890'"}}), "ok"},
        {doc({{"version", "'1.2.'"}}), version + "\"1.2.\""},
        {doc({{"version", "'.1'"}}), version + "\".1\""},
        {doc({{"version", "'1..2'"}}), version + "\"1..2\""},
        {doc({{"version", "'V1.2'"}}), version + "\"V1.2\""},
        {doc({{"version", "'1.2-beta'"}}), version + "\"1.2-beta\""},
        {doc({{"version", "''"}}), version + "\"\""},
        {doc({{"version", "'1.\u0661'"}}), version + "\"1.\u0661\""},  // an Arabic-Indic digit
        // The first failing check is the message.
        {doc({{"product", "'a/b'"}, {"version", "'x'"}}), product + "\"a/b\""},
    });
}

// A target passes as a drive path with either separator, a UNC path, or a path starting with
// {localappdata} or {programfiles}. A drive without a separator ("C:{product}") and a rooted path
// without a drive are refused. Placeholder names are case-sensitive, and the placeholder must suit
// the scope.
TEST(ConfigCheck, ChecksTheTarget) {
    const std::string absolute = "target must be an absolute path or start with {localappdata} or {programfiles}, got ";
    expect_outcomes({
        {doc({{"scope", machine}, {"target", "'{programfiles}\\{product}'"}}), "ok"},
        {doc({{"target", "'{localappdata}\\{product}'"}}), "ok"},
        {doc({{"target", "'D:\\Apps\\{product}'"}}), "ok"},
        {doc({{"target", "'d:/Apps'"}}), "ok"},
        {doc({{"target", "'\\\\server\\share\\{product}'"}}), "ok"},
        {doc({{"scope", machine}, {"target", "'{localappdata}\\x'"}}),
         "target: {localappdata} is one user's folder, but scope = \"machine\" installs for all users; use "
         "{programfiles}"},
        {doc({{"target", "'{programfiles}\\Tools'"}}),
         "target: {programfiles} needs administrator rights, but scope = \"user\" installs without them; use "
         "{localappdata}, or scope = \"machine\""},
        {doc({{"target", "'{ProgramFiles}\\Tools'"}}),
         "target: unknown placeholder {ProgramFiles} in \"{ProgramFiles}\\\\Tools\""},
        {doc({{"target", "'{localappdata'"}}), "target: unclosed { in \"{localappdata\""},
        {doc({{"target", "'Tools\\{product}'"}}), absolute + "\"Tools\\\\{product}\""},
        {doc({{"target", "'C:{product}'"}}), absolute + "\"C:{product}\""},
        {doc({{"target", "'\\Tools'"}}), absolute + "\"\\\\Tools\""},
        // The check is on the expanded folder: a product may not make it absolute.
        {doc({{"product", "'x'"}, {"target", "'{product}'"}}), absolute + "\"{product}\""},
    });
}

// main_exe must be relative and must not start with "./" or hold "..", though "." inside it
// passes. icon needs a stem before ".ico", compared without case. Under [window], minimize or
// close with frame = false fails even when they are set to false, but a zero size is reported
// before that conflict.
TEST(ConfigCheck, ChecksMainExeIconAndWindow) {
    const std::string main_exe = "main_exe must be a relative path inside the payload, got ";
    const std::string icon = "icon must be a .ico file, got ";
    const std::string frame =
        "window: minimize and close set the native title bar's buttons, but frame = false has "
        "none; leave them out and draw the buttons you want in the theme";
    expect_outcomes({
        {doc({{"main_exe", "'app.exe'"}}), "ok"},
        {doc({{"main_exe", "'bin\\app.exe'"}}), "ok"},
        {doc({{"main_exe", "'bin/./app.exe'"}}), "ok"},
        {doc({{"main_exe", "'..\\app.exe'"}}), main_exe + "\"..\\\\app.exe\""},
        {doc({{"main_exe", "'bin\\..\\app.exe'"}}), main_exe + "\"bin\\\\..\\\\app.exe\""},
        {doc({{"main_exe", "'./app.exe'"}}), main_exe + "\"./app.exe\""},
        {doc({{"main_exe", "'C:\\app.exe'"}}), main_exe + "\"C:\\\\app.exe\""},
        {doc({{"main_exe", "'\\app.exe'"}}), main_exe + "\"\\\\app.exe\""},
        {doc({{"main_exe", "''"}}), main_exe + "\"\""},
        {doc({{"icon", "'App.ICO'"}}), "ok"},
        {doc({{"icon", "'art\\a.b.ico'"}}), "ok"},
        {doc({{"icon", "'.ico'"}}), icon + "\".ico\""},
        {doc({{"icon", "'icon'"}}), icon + "\"icon\""},
        {doc({{"icon", "'icon.png'"}}), icon + "\"icon.png\""},
        {doc({{"icon", "'x.ico\\'"}}), "ok"},
        {doc({{"icon", "''"}}), icon + "\"\""},
        {doc({}, "[window]\nframe = false\n"), "ok"},
        {doc({}, "[window]\nminimize = false\nclose = false\n"), "ok"},
        {doc({}, "[window]\nframe = false\nclose = false\n"), frame},
        {doc({}, "[window]\nframe = false\nminimize = false\n"), frame},
        {doc({}, "[window]\nwidth = 0\n"), "window width and height must be above 0"},
        {doc({}, "[window]\nheight = 0\nframe = false\nclose = false\n"), "window width and height must be above 0"},
    });
}

TEST(ConfigCheck, ChecksHooks) {
    // Builds one [[run]] table with a single-quoted program and the args as TOML text.
    const auto hook = [](std::string_view at, std::string_view program, std::string_view args = "[]") {
        return doc({}, "[[run]]\nat = '" + std::string(at) + "'\nprogram = '" + std::string(program) +
                           "'\nargs = " + std::string(args) + "\n");
    };
    const std::string payload =
        "run: {payload} must start a path to a file in the payload, like "
        "{payload}\\tools\\setup.cmd, got ";
    // {payload} is accepted only in before-install, in the program or in args, and must be
    // followed by a separator and a path that stays inside the payload. Unknown placeholders in
    // args are reported before an empty program.
    expect_outcomes({
        {hook("before-install", "{payload}\\setup.exe"), "ok"},
        {hook("before-install", "{payload}/tools/setup.exe"), "ok"},
        {hook("before-install", "cmd.exe", "['/c', '--data={payload}\\data', '{target}\\x']"), "ok"},
        {hook("before-install", "{payload}\\a {payload}"), "ok"},  // only the first {payload} is looked at
        {hook("before-install", "{payload}setup.exe"), payload + "\"{payload}setup.exe\""},
        {hook("before-install", "{payload}\\"), payload + "\"{payload}\\\\\""},
        {hook("before-install", "{payload}"), payload + "\"{payload}\""},
        {hook("before-install", "{payload}\\..\\x.exe"), payload + "\"{payload}\\\\..\\\\x.exe\""},
        {hook("before-install", "x.exe", "['{payload}\\C:\\x']"), payload + "\"{payload}\\\\C:\\\\x\""},
        {hook("after-install", "{payload}\\setup.exe"),
         "run: unknown placeholder {payload} in \"{payload}\\\\setup.exe\""},
        {hook("before-uninstall", "{target}\\x.exe", "['{payload}']"),
         "run: unknown placeholder {payload} in \"{payload}\""},
        {hook("after-install", "{target}\\x.exe", "['{Target}']"), "run: unknown placeholder {Target} in \"{Target}\""},
        {hook("after-install", "", "['{nope}']"), "run: unknown placeholder {nope} in \"{nope}\""},
        {hook("after-install", ""), "run: program must not be empty"},
        {hook("after-install", "{target"), "run: unclosed { in \"{target\""},
    });
}

TEST(ConfigCheck, ChecksSigning) {
    // Appends a [sign] table with the given body after the required keys.
    const auto sign = [](std::string_view body) { return doc({}, "[sign]\n" + std::string(body)); };
    expect_outcomes({
        {sign("command = 'signtool'\nargs = ['sign', '{file}']\n"), "ok"},
        {sign("command = 'sign-{file}.cmd'\n"), "ok"},
        {sign("command = ''\nargs = ['{file}']\n"), "sign: command must not be empty"},
        {sign("command = 'signtool'\nargs = ['sign']\n"),
         "sign: {file} (the installer to sign) must appear in command or args"},
        // Every argument is expanded before the command.
        {sign("command = '{File}'\nargs = ['{file}']\n"), "sign: unknown placeholder {File} in \"{File}\""},
        {sign("command = '{File}'\nargs = ['{x}']\n"), "sign: unknown placeholder {x} in \"{x}\""},
    });
    // expand replaces {file} in the command and in each argument; "{file}.exe" with "C:\out\setup"
    // becomes "C:\out\setup.exe".
    const Sign s{"tool {file}", {"/f", "{file}.exe"}};
    const auto expanded = s.expand("C:\\out\\setup");
    ASSERT_TRUE(expanded) << expanded.error();
    EXPECT_EQ(expanded->command, "tool C:\\out\\setup");
    EXPECT_EQ(expanded->args, (std::vector<std::string>{"/f", "C:\\out\\setup.exe"}));
}

TEST(ConfigCheck, ChecksRegistryRootsAgainstTheScope) {
    const auto value = [](std::string_view scope, std::string_view key) {
        return doc({{"scope", "'" + std::string(scope) + "'"}},
                   "[[remove_registry_value]]\nkey = '" + std::string(key) + "'\nname = ''\n");
    };
    const std::string either = "remove_registry_value key must be under HKCU\\ or HKLM\\, got ";
    const std::string user = "remove_registry_value key must be under HKCU\\ for a per-user install, got ";
    expect_outcomes({
        {value("machine", "HKLM\\Software\\X"), "ok"},
        {value("machine", "hklm\\Software\\X"), "ok"},
        {value("machine", "HKCU\\Software\\X"), "ok"},
        {value("user", "hkcu\\Software\\X"), "ok"},
        {value("machine", "HKEY_LOCAL_MACHINE\\Software\\X"), either + "\"HKEY_LOCAL_MACHINE\\\\Software\\\\X\""},
        {value("machine", "HKCU"), either + "\"HKCU\""},
        {value("machine", "HKLM/Software"), either + "\"HKLM/Software\""},
        {value("user", "HKLM\\Software\\X"), user + "\"HKLM\\\\Software\\\\X\""},
    });
}

TEST(ConfigCheck, ChecksFirewallRules) {
    const auto rules = [](std::string_view scope, std::string_view body) {
        return doc({{"scope", "'" + std::string(scope) + "'"}}, body);
    };
    const auto rule = [](std::string_view name, std::string_view extra = "ports = [80]\n") {
        return "[[firewall]]\nname = \"" + std::string(name) + "\"\nprotocol = 'tcp'\nprofiles = ['public']\n" +
               std::string(extra);
    };
    const std::string name = "firewall name must not be empty or \"all\", nor hold '\"', got ";
    // Machine scope is checked before the name, so "all" under user scope gets the scope message.
    // A name is refused if it is empty, all blank (including the ideographic space), "all" in any
    // case after its blanks are trimmed, or holds a double quote. Repeats are found by Unicode
    // lowercasing without trimming or full folding, so "Straße" and "STRASSE" differ and "Web "
    // differs from "Web".
    expect_outcomes({
        {rules("machine", rule("Web")), "ok"},
        {rules("machine", rule("Web", "program = '{target}\\app.exe'\n")), "ok"},
        {rules("machine", rule("Web", "ports = [1, 65535]\nprogram = 'C:\\app.exe'\n")), "ok"},
        {rules("user", rule("Web")),
         "firewall: adding a Windows Firewall rule needs administrator rights, but scope = \"user\" installs without "
         "them; use scope = \"machine\""},
        {rules("user", rule("all")),
         "firewall: adding a Windows Firewall rule needs administrator rights, but scope = \"user\" installs without "
         "them; use scope = \"machine\""},
        {rules("machine", rule("all")), name + "\"all\""},
        {rules("machine", rule("All")), name + "\"All\""},
        {rules("machine", rule(" aLL\\t")), name + "\" aLL\\t\""},
        {rules("machine", rule("   ")), name + "\"   \""},
        {rules("machine", rule("\\u3000")), name + "\"\\u{3000}\""},
        {rules("machine", rule("")), name + "\"\""},
        {rules("machine", rule("a\\\"b")), name + "\"a\\\"b\""},
        {rules("machine", rule("Web", "ports = [0]\n")), "firewall \"Web\": ports must be 1 to 65535, got 0"},
        {rules("machine", rule("Web", "ports = [70000]\n")), "firewall \"Web\": ports must be 1 to 65535, got 70000"},
        {rules("machine", rule("Web", "ports = [80, 0]\n")), "firewall \"Web\": ports must be 1 to 65535, got 0"},
        {rules("machine", rule("Web", "")), "firewall \"Web\": give ports, program or both"},
        {rules("machine", "[[firewall]]\nname = 'Web'\nprotocol = 'tcp'\nprofiles = []\nports = [80]\n"),
         "firewall \"Web\": profiles must name at least one of domain, private and public"},
        {rules("machine", rule("Web", "program = 'app.exe'\n")),
         "firewall \"Web\": program must be an absolute path or start with {target}, got \"app.exe\""},
        {rules("machine", rule("Web", "program = '{tgt}\\app.exe'\n")),
         "firewall \"Web\": unknown placeholder {tgt} in \"{tgt}\\\\app.exe\""},
        // Names are compared lower-cased by the Unicode rules, as written.
        {rules("machine", rule("Web") + rule("WEB")), "firewall names must differ, but \"WEB\" repeats one"},
        {rules("machine", rule("Straße") + rule("STRASSE")), "ok"},
        {rules("machine", rule("ÄRGER") + rule("ärger")), "firewall names must differ, but \"ärger\" repeats one"},
        {rules("machine", rule("Web") + rule("Web ")), "ok"},
        // A rule that fails its own tests is reported before a repeat.
        {rules("machine", rule("Web") + rule("web", "ports = [0]\n")),
         "firewall \"web\": ports must be 1 to 65535, got 0"},
    });
}

// Each configuration breaks two neighbouring checks; the earlier one speaks.
TEST(ConfigCheck, TheFirstFailingCheckIsTheMessage) {
    // A firewall rule under the default user scope, which fails only at the firewall check.
    const std::string user_firewall_rule =
        "[[firewall]]\nname = 'Web'\nprotocol = 'tcp'\nprofiles = ['public']\nports = [80]\n";
    // The pairs pin this order: version, target scope before target placeholders, target,
    // main_exe, icon, window, run, sign command, sign {file}, registry, firewall.
    expect_outcomes({
        {doc({{"version", "'x'"}, {"target", "'{programfiles}\\x'"}}),
         "version must be dotted numbers like 1.2.3, got \"x\""},
        {doc({{"target", "'{programfiles}\\{nope}'"}}),
         "target: {programfiles} needs administrator rights, but scope = \"user\" installs without them; use "
         "{localappdata}, or scope = \"machine\""},
        {doc({{"target", "'Tools'"}, {"main_exe", "'..\\x.exe'"}}),
         "target must be an absolute path or start with {localappdata} or {programfiles}, got \"Tools\""},
        {doc({{"main_exe", "''"}, {"icon", "'x.png'"}}),
         "main_exe must be a relative path inside the payload, got \"\""},
        {doc({{"icon", "'x.png'"}}, "[window]\nwidth = 0\n"), "icon must be a .ico file, got \"x.png\""},
        {doc({}, "[window]\nframe = false\nclose = false\n[[run]]\nat = 'after-install'\nprogram = ''\n"),
         "window: minimize and close set the native title bar's buttons, but frame = false has none; leave them out "
         "and draw the buttons you want in the theme"},
        {doc({}, "[[run]]\nat = 'after-install'\nprogram = ''\n[sign]\ncommand = ''\n"),
         "run: program must not be empty"},
        {doc({}, "[sign]\ncommand = ''\nargs = ['{nope}']\n"), "sign: command must not be empty"},
        {doc({}, "[sign]\ncommand = '{nope}'\n"), "sign: unknown placeholder {nope} in \"{nope}\""},
        {doc({}, "[sign]\ncommand = 'signtool'\n[[remove_registry_value]]\nkey = 'HKLM\\X'\nname = ''\n"),
         "sign: {file} (the installer to sign) must appear in command or args"},
        {doc({}, "[[remove_registry_value]]\nkey = 'HKLM\\X'\nname = ''\n" + user_firewall_rule),
         "remove_registry_value key must be under HKCU\\ for a per-user install, got \"HKLM\\\\X\""},
    });
}

TEST(ConfigCheck, ComputesTheInstallFolder) {
    Config config;
    config.product = "Tool";
    config.target = "{localappdata}\\Programs\\{product}";
    // The first directory fills {localappdata} and the second {programfiles}; the expanded text is
    // converted with path_from_utf8.
    EXPECT_EQ(Config::target_dir(config, "C:\\Users\\me\\AppData\\Local", "C:\\Program Files"),
              path_from_utf8("C:\\Users\\me\\AppData\\Local\\Programs\\Tool"));
    config.target = "{programfiles}\\{product}";
    EXPECT_EQ(Config::target_dir(config, "L", "C:\\Program Files"), path_from_utf8("C:\\Program Files\\Tool"));
    // Values are not scanned again; the expanded text is taken as it is.
    config.product = "{localappdata}";
    // The product's text is substituted once and not scanned for placeholders again.
    EXPECT_EQ(Config::target_dir(config, "L", "P"), path_from_utf8("P\\{localappdata}"));
    // {target} is not a placeholder of target itself, so target_dir returns the error message.
    config.target = "{target}";
    EXPECT_EQ(Config::target_dir(config, "L", "P"),
              std::unexpected(std::string("target: unknown placeholder {target} in \"{target}\"")));
}

TEST(ConfigCheck, GivesAHooksWords) {
    // words gives the program followed by every argument, keeping empty ones, and just the program
    // when there are no arguments.
    const veln::Run run{"{target}\\a.exe", {"x", "", "y z"}, RunAt::AfterInstall, true, false};
    EXPECT_EQ(run.words(), (std::vector<std::string>{"{target}\\a.exe", "x", "", "y z"}));
    EXPECT_EQ((veln::Run{"p", {}, RunAt::AfterInstall, true, false}).words(), std::vector<std::string>{"p"});
}

}  // namespace
}  // namespace veln
