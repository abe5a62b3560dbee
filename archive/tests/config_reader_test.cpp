/*
 * Checks read_config, which turns TOML text either into a Config or into an error string starting
 * with "line N: ". Most tests prepend the required keys to their input and compare the whole
 * message through expect_messages. read() hands back the Config so its fields can be checked one
 * by one. Cases cover defaults, each key in table form and in positional array form, enumerations
 * written as text or as a one-key table, the order in which faults are reported, how a refused
 * value is rendered, line counting, and syntax errors passed on from the TOML reader.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/utf.hpp"
#include "config/config.hpp"
#include "config_text.hpp"

namespace veln {
namespace {

constexpr std::string_view required = test::required_keys;

std::string with_required(std::string_view rest) { return std::string(required) + std::string(rest); }

std::string error_of(std::string_view text) { return test::parse_error(text); }

// A failed read records a non-fatal failure with the error text and returns a default Config. The
// test then goes on, and its field checks fail visibly instead of dereferencing an empty result.
Config read(std::string_view text) {
    auto config = read_config(text);
    EXPECT_TRUE(config) << config.error();
    return config ? *config : Config{};
}

struct Case {
    std::string toml;
    std::string message;
};

// Compares each message exactly and names the input whenever one differs.
void expect_messages(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(error_of(c.toml), c.message) << c.toml;
}

// This is the field list quoted in each top-level unknown-field message, in declaration order
// rather than in the byte order in which keys are checked.
constexpr std::string_view config_keys =
    "one of `product`, `version`, `publisher`, `icon`, `scope`, `target`, `main_exe`, `payload`, `theme`, "
    "`close_running`, `launch_at_finish`, `webview2_bootstrapper`, `window`, `shortcuts`, `run`, "
    "`remove_registry_value`, `firewall`, `sign`";

// Window fields run width, height, frame, minimize, close, so the default window is 720 by 460
// with all three flags on. Shortcuts runs start_menu then desktop, so the default is on then off.
TEST(ConfigReader, AppliesEveryDefault) {
    const Config config = read(required);
    EXPECT_EQ(config.product, "Foo");
    EXPECT_EQ(config.version, "1.0");
    EXPECT_EQ(config.publisher, "Acme");
    EXPECT_EQ(config.main_exe, path_from_utf8("foo.exe"));
    EXPECT_EQ(config.payload, path_from_utf8("dist"));
    EXPECT_EQ(config.scope, Scope::User);
    EXPECT_EQ(config.target, "");
    EXPECT_FALSE(config.icon);
    EXPECT_FALSE(config.theme);
    EXPECT_FALSE(config.sign);
    EXPECT_TRUE(config.close_running);
    EXPECT_TRUE(config.launch_at_finish);
    EXPECT_FALSE(config.webview2_bootstrapper);
    EXPECT_EQ(config.window, (Window{720, 460, true, true, true}));
    EXPECT_EQ(config.shortcuts, (Shortcuts{true, false}));
    EXPECT_TRUE(config.run.empty());
    EXPECT_TRUE(config.remove_registry_value.empty());
    EXPECT_TRUE(config.firewall.empty());

    // Empty tables and lists, and an empty target, read as absent ones do.
    EXPECT_EQ(read(with_required("target = \"\"\nrun = []\nfirewall = []\n[window]\n[shortcuts]\n")), config);
}

// An empty icon stays a present, empty path. The width is the u32 maximum 4294967295 and the
// height is 0. Duplicate registry entries and duplicate ports, 0 included, are all kept. A literal
// string keeps its backslashes and leaves {product} unexpanded. "at" and "profiles" take both text
// and one-key tables, and the multi-line string loses only the line feed right after its opening
// quotes.
TEST(ConfigReader, ReadsEveryKey) {
    const Config config = read(with_required(R"(icon = ""
scope = "machine"
target = 'D:\Apps\{product}'
theme = "theme"
close_running = false
launch_at_finish = false
webview2_bootstrapper = true
window = { width = 4294967295, height = 0, frame = false, minimize = false, close = false }
shortcuts.desktop = true

[[run]]
program = "{target}\\a.exe"
args = ["--x", """multi
line"""]
at = "after-install"
fail_on_nonzero = false
talk = true

[[run]]
program = "b.exe"
at = { before-uninstall = {} }

[[remove_registry_value]]
key = "HKCU\\Software\\X"
name = "v"

[[remove_registry_value]]
key = "HKCU\\Software\\X"
name = "v"

[[firewall]]
name = "Web"
ports = [80, 80, 0]
protocol = "udp"
profiles = ["domain", "private", { public = [] }]
program = ""

[sign]
command = "signtool"
args = ["{file}"]
)"));
    EXPECT_EQ(config.icon, path_from_utf8(""));
    EXPECT_EQ(config.scope, Scope::Machine);
    EXPECT_EQ(config.target, "D:\\Apps\\{product}");
    EXPECT_EQ(config.theme, path_from_utf8("theme"));
    EXPECT_FALSE(config.close_running);
    EXPECT_FALSE(config.launch_at_finish);
    EXPECT_TRUE(config.webview2_bootstrapper);
    EXPECT_EQ(config.window, (Window{4294967295u, 0, false, false, false}));
    EXPECT_EQ(config.shortcuts, (Shortcuts{true, true}));
    ASSERT_EQ(config.run.size(), 2u);
    EXPECT_EQ(config.run[0], (veln::Run{"{target}\\a.exe", {"--x", "multi\nline"}, RunAt::AfterInstall, false, true}));
    // The second hook shows the defaults: no args, fail_on_nonzero true and talk false.
    EXPECT_EQ(config.run[1], (veln::Run{"b.exe", {}, RunAt::BeforeUninstall, true, false}));
    EXPECT_EQ(config.remove_registry_value, (std::vector<RegistryValue>(2, RegistryValue{"HKCU\\Software\\X", "v"})));
    ASSERT_EQ(config.firewall.size(), 1u);
    // program = "" reads as a present, empty string, while a rule with no program holds nullopt,
    // as the array form below shows.
    EXPECT_EQ(
        config.firewall[0],
        (FirewallRule{
            "Web", {80, 80, 0}, Protocol::Udp, {Profile::Domain, Profile::Private, Profile::Public}, std::string()}));
    EXPECT_EQ(config.sign, (Sign{"signtool", {"{file}"}}));
}

// In array form, elements fill fields by position. Trailing elements may be left out and take
// their defaults, and elements past the last field are dropped, as "ignored" here and the sixth
// window element below show.
TEST(ConfigReader, ReadsRecordsGivenAsArrays) {
    const Config config = read(with_required(R"(window = [900, 600]
shortcuts = [false]
run = [["setup.exe", [], "after-install"], ["x.exe", ["a"], "before-install", false, true, "ignored"]]
remove_registry_value = [["HKCU\\X", "v"]]
firewall = [["Web", [8080], "tcp", ["public"]]]
sign = ["signtool"]
scope = { machine = [] }
)"));
    // Only width and height are given, so the three flags keep their default of true.
    EXPECT_EQ(config.window, (Window{900, 600, true, true, true}));
    EXPECT_EQ(config.shortcuts, (Shortcuts{false, false}));
    EXPECT_EQ(config.run, (std::vector<veln::Run>{{"setup.exe", {}, RunAt::AfterInstall, true, false},
                                                  {"x.exe", {"a"}, RunAt::BeforeInstall, false, true}}));
    EXPECT_EQ(config.remove_registry_value, (std::vector<RegistryValue>{{"HKCU\\X", "v"}}));
    EXPECT_EQ(config.firewall,
              (std::vector<FirewallRule>{{"Web", {8080}, Protocol::Tcp, {Profile::Public}, std::nullopt}}));
    EXPECT_EQ(config.sign, (Sign{"signtool", {}}));
    EXPECT_EQ(config.scope, Scope::Machine);

    EXPECT_EQ(read(with_required("window = [1, 2, false, true, true, 6]")).window, (Window{1, 2, false, true, true}));
}

TEST(ConfigReader, NamesTheFaultOfTheTopLevelTable) {
    expect_messages({
        {"", "line 1: missing field `product`"},
        {"product = \"Foo\"\npublisher = \"Acme\"\nmain_exe = \"foo.exe\"\n", "line 1: missing field `version`"},
        {"product = \"Foo\"\nversion = 1.2\n", "line 2: invalid type: floating point `1.2`, expected a string"},
        {"product = \"Foo\"\nversion = 1\n", "line 2: invalid type: integer `1`, expected a string"},
        {with_required("close_running = \"yes\""), "line 6: invalid type: string \"yes\", expected a boolean"},
        {"main_exe = 5", "line 1: invalid type: integer `5`, expected path string"},
        {with_required("\n\nProduct = \"x\""), "line 8: unknown field `Product`, expected " + std::string(config_keys)},
        {with_required("[windows]\nwidth = 1"),
         "line 6: unknown field `windows`, expected " + std::string(config_keys)},
        {with_required("window = 5"), "line 6: invalid type: integer `5`, expected struct Window"},
        {with_required("[run]\nprogram = \"x\""), "line 6: invalid type: map, expected a sequence"},
        {with_required("icon = true"), "line 6: invalid type: boolean `true`, expected path string"},
        {with_required("theme = []"), "line 6: invalid type: sequence, expected path string"},
    });
}

// Byte order puts "aaa" before "product", "product" before "zzz", and uppercase "Zebra" before
// lowercase "product", and that order decides which of two faults is reported.
TEST(ConfigReader, ReportsTheFirstFaultInKeyOrder) {
    expect_messages({
        // Keys are read in the byte order of their names.
        {"product = 5\naaa = 1", "line 2: unknown field `aaa`, expected " + std::string(config_keys)},
        {"product = 5\nzzz = 1", "line 1: invalid type: integer `5`, expected a string"},
        {"Zebra = 1\nproduct = 5", "line 1: unknown field `Zebra`, expected " + std::string(config_keys)},
        // A wrong value comes before a missing key.
        {"window = 5", "line 1: invalid type: integer `5`, expected struct Window"},
        // Everything inside a key's value comes before the next key.
        {"[[firewall]]\nname = 1\n[sign]\ncommand = 5", "line 2: invalid type: integer `1`, expected a string"},
    });
}

TEST(ConfigReader, ReadsEnumerationsAsTextOrTable) {
    const std::string user_or_machine = "unknown variant `{}`, expected `user` or `machine`";
    // Fills the literal "{}" with the offending name; the text is not used as a format string.
    const auto variant = [&](std::string_view name) {
        std::string m = user_or_machine;
        return m.replace(m.find("{}"), 2, name);
    };
    // Text must match a variant exactly, with no case folding or trimming. A table must hold
    // exactly one key, named after a variant, whose value is an empty table or an empty array. Any
    // other type, a non-empty table or a non-empty array is refused with its own message.
    expect_messages({
        {with_required("scope = \"Machine\""), "line 6: " + variant("Machine")},
        {with_required("scope = \" user\""), "line 6: " + variant(" user")},
        {with_required("scope = 1"), "line 6: wanted string or table"},
        {with_required("scope = [\"user\"]"), "line 6: wanted string or table"},
        {with_required("scope = 07:32:00"), "line 6: wanted string or table"},
        {with_required("scope = {}"), "line 6: wanted exactly 1 element, found 0 elements"},
        {with_required("scope = { user = {}, machine = {} }"), "line 6: wanted exactly 1 element, more than 1 element"},
        {with_required("scope = { Machine = {} }"), "line 6: " + variant("Machine")},
        {with_required("scope = { machine = 1 }"), "line 6: expected table, found integer"},
        {with_required("scope = { machine = 1.5 }"), "line 6: expected table, found float"},
        {with_required("scope = { machine = true }"), "line 6: expected table, found boolean"},
        {with_required("scope = { machine = \"x\" }"), "line 6: expected table, found string"},
        {with_required("scope = { machine = 1979-05-27 }"), "line 6: expected table, found datetime"},
        {with_required("scope = { machine = { a = 1 } }"), "line 6: expected empty table"},
        {with_required("scope = { machine = [1] }"), "line 6: expected empty array"},
    });
    // A [scope.machine] header creates the empty table that the one-key form needs.
    EXPECT_EQ(read(with_required("[scope.machine]\n")).scope, Scope::Machine);
}

TEST(ConfigReader, DescribesTheValueMet) {
    expect_messages({
        {"version = 900.0", "line 1: invalid type: floating point `900.0`, expected a string"},
        {"version = -0.0", "line 1: invalid type: floating point `-0.0`, expected a string"},
        {"version = 1e300",
         "line 1: invalid type: floating point `1" + std::string(300, '0') + ".0`, expected a string"},
        {"version = 1.5e-7", "line 1: invalid type: floating point `0.00000015`, expected a string"},
        {"version = 12345.678e2", "line 1: invalid type: floating point `1234567.8`, expected a string"},
        {"version = 0.1", "line 1: invalid type: floating point `0.1`, expected a string"},
        {"version = 0.30000000000000004",
         "line 1: invalid type: floating point `0.30000000000000004`, expected a string"},
        {"version = 5e-324",
         "line 1: invalid type: floating point `0." + std::string(323, '0') + "5`, expected a string"},
        {"version = 1e22", "line 1: invalid type: floating point `1" + std::string(22, '0') + ".0`, expected a string"},
        {"version = 123456789012345680000.0",
         "line 1: invalid type: floating point `123456789012345680000.0`, expected a string"},
        // Powers of two, whose shortest digits are not the nearest of their length.
        {"version = 618970019642690137449562112.0",
         "line 1: invalid type: floating point `618970019642690200000000000.0`, expected a string"},
        {"version = 5.9604644775390625e-8",
         "line 1: invalid type: floating point `0.00000005960464477539063`, expected a string"},
        {"version = inf", "line 1: invalid type: floating point `inf`, expected a string"},
        {"version = -inf", "line 1: invalid type: floating point `-inf`, expected a string"},
        {"version = nan", "line 1: invalid type: floating point `NaN`, expected a string"},
        {"version = -12", "line 1: invalid type: integer `-12`, expected a string"},
        {"version = false", "line 1: invalid type: boolean `false`, expected a string"},
        {"version = 1979-05-27T07:32:00Z", "line 1: invalid type: map, expected a string"},
        {"version = { a = 1 }", "line 1: invalid type: map, expected a string"},
        {"version = []", "line 1: invalid type: sequence, expected a string"},
        {"close_running = 'C:\\x\t\"'", "line 1: invalid type: string \"C:\\\\x\\t\\\"\", expected a boolean"},
        {"version = 99999999999999999999", "line 1: integer number overflowed"},
        {"\nversion = -1e999", "line 2: floating-point number overflowed"},
    });
}

// Widths and heights must be integers from 0 to 4294967295: -1 and 4294967296 are invalid values,
// while 900.0 is the wrong type. A date-time given for the window is refused with the unknown
// field `$__toml_datetime`, the key under which it is met when read as a table.
TEST(ConfigReader, ReadsTheWindowAndShortcutsTables) {
    const std::string window_keys = "one of `width`, `height`, `frame`, `minimize`, `close`";
    expect_messages({
        {with_required("[window]\nWidth = 1"), "line 7: unknown field `Width`, expected " + window_keys},
        {with_required("window.width = -1"), "line 6: invalid value: integer `-1`, expected u32"},
        {with_required("window.width = 4294967296"), "line 6: invalid value: integer `4294967296`, expected u32"},
        {with_required("window.width = 900.0"), "line 6: invalid type: floating point `900.0`, expected u32"},
        {with_required("window.height = \"600\""), "line 6: invalid type: string \"600\", expected u32"},
        {with_required("window.frame = 1"), "line 6: invalid type: integer `1`, expected a boolean"},
        {with_required("window = true"), "line 6: invalid type: boolean `true`, expected struct Window"},
        {with_required("window = [1, \"2\"]"), "line 6: invalid type: string \"2\", expected u32"},
        {with_required("window = 1979-05-27"), "line 6: unknown field `$__toml_datetime`, expected " + window_keys},
        {with_required("shortcuts = \"x\""), "line 6: invalid type: string \"x\", expected struct Shortcuts"},
        {with_required("shortcuts = { menu = true }"),
         "line 6: unknown field `menu`, expected `start_menu` or `desktop`"},
    });
}

TEST(ConfigReader, ReadsHooks) {
    const std::string run_keys = "one of `program`, `args`, `at`, `fail_on_nonzero`, `talk`";
    const std::string moments = "one of `before-install`, `after-install`, `before-uninstall`";
    expect_messages({
        {with_required("[[run]]\nat = \"after-install\""), "line 6: missing field `program`"},
        {with_required("\n[[run]]\nprogram = \"x\""), "line 7: missing field `at`"},
        {with_required("[[run]]\ntalk = true"), "line 6: missing field `program`"},
        {with_required("run = [{ program = \"x\", at = \"after-install\" }, {}]"), "line 6: missing field `program`"},
        {with_required("[[run]]\nprogram = \"x\"\nwhen = 1"), "line 8: unknown field `when`, expected " + run_keys},
        {with_required("run = [[\"x\"]]"), "line 6: invalid length 2, expected struct Run with 5 elements"},
        {with_required("run = [[]]"), "line 6: invalid length 0, expected struct Run with 5 elements"},
        {with_required("run = [\n  5,\n]"), "line 7: invalid type: integer `5`, expected struct Run"},
        {with_required("run = 5"), "line 6: invalid type: integer `5`, expected a sequence"},
        {with_required("[[run]]\nprogram = \"x\"\nat = \"After-Install\""),
         "line 8: unknown variant `After-Install`, expected " + moments},
        {with_required("[[run]]\nprogram = \"x\"\nat = \"after_install\""),
         "line 8: unknown variant `after_install`, expected " + moments},
        {with_required("[[run]]\nprogram = \"x\"\nat = 1"), "line 8: wanted string or table"},
        {with_required("[[run]]\nprogram = \"x\"\nargs = \"a\""),
         "line 8: invalid type: string \"a\", expected a sequence"},
        {with_required("[[run]]\nprogram = \"x\"\nargs = [\"a\",\n 3]"),
         "line 9: invalid type: integer `3`, expected a string"},
        {with_required("[[run]]\nprogram = \"x\"\ntalk = \"yes\""),
         "line 8: invalid type: string \"yes\", expected a boolean"},
    });
}

// The same rules hold for registry values, firewall rules and signing. Missing fields point at the
// header, and ports must be an array of u32 integers. Protocol and profiles match lower-case
// variants only, and sign must be a table or a non-empty array.
TEST(ConfigReader, ReadsRegistryValuesFirewallRulesAndSigning) {
    const std::string rule_keys = "one of `name`, `ports`, `protocol`, `profiles`, `program`";
    const std::string profiles = "one of `domain`, `private`, `public`";
    const std::string rule = "[[firewall]]\nname = \"Web\"\nprotocol = \"tcp\"\nprofiles = [\"public\"]\n";
    expect_messages({
        {with_required("[[remove_registry_value]]\nkey = \"HKCU\\\\X\"\nvalue = \"v\""),
         "line 8: unknown field `value`, expected `key` or `name`"},
        {with_required("[[remove_registry_value]]\nname = \"v\""), "line 6: missing field `key`"},
        {with_required("[[remove_registry_value]]\nkey = \"k\""), "line 6: missing field `name`"},
        {with_required("[remove_registry_value]\nkey = \"k\""), "line 6: invalid type: map, expected a sequence"},
        {with_required("remove_registry_value = [[\"HKCU\\\\X\"]]"),
         "line 6: invalid length 1, expected struct RegistryValue with 2 elements"},
        {with_required("[[firewall]]\nports = [80]"), "line 6: missing field `name`"},
        {with_required("[[firewall]]\nname = \"Web\"\nprofiles = []"), "line 6: missing field `protocol`"},
        {with_required("[[firewall]]\nname = \"Web\"\nprotocol = \"tcp\""), "line 6: missing field `profiles`"},
        {with_required(rule + "port = 1"), "line 10: unknown field `port`, expected " + rule_keys},
        {with_required("[[firewall]]\nname = \"Web\"\nprotocol = \"TCP\""),
         "line 8: unknown variant `TCP`, expected `tcp` or `udp`"},
        {with_required("[[firewall]]\nname = \"Web\"\nprotocol = 6"), "line 8: wanted string or table"},
        {with_required("[[firewall]]\nname = \"Web\"\nprofiles = [\"Public\"]"),
         "line 8: unknown variant `Public`, expected " + profiles},
        {with_required("[[firewall]]\nname = \"Web\"\nprofiles = \"public\""),
         "line 8: invalid type: string \"public\", expected a sequence"},
        {with_required("[[firewall]]\nname = \"Web\"\nports = 8080"),
         "line 8: invalid type: integer `8080`, expected a sequence"},
        {with_required("[[firewall]]\nname = \"Web\"\nports = [80, -1]"),
         "line 8: invalid value: integer `-1`, expected u32"},
        {with_required("[[firewall]]\nname = \"Web\"\nports = [4294967296]"),
         "line 8: invalid value: integer `4294967296`, expected u32"},
        {with_required("[[firewall]]\nname = \"Web\"\nports = [80.5]"),
         "line 8: invalid type: floating point `80.5`, expected u32"},
        {with_required("[[firewall]]\nname = \"Web\"\nprogram = 1"),
         "line 8: invalid type: integer `1`, expected a string"},
        {with_required("firewall = [[\"Web\"]]"),
         "line 6: invalid length 2, expected struct FirewallRule with 5 elements"},
        {with_required("sign = \"signtool\""), "line 6: invalid type: string \"signtool\", expected struct Sign"},
        {with_required("sign = []"), "line 6: invalid length 0, expected struct Sign with 2 elements"},
        {with_required("\n[sign]\nargs = [\"{file}\"]"), "line 7: missing field `command`"},
        {with_required("[sign]\ncommand = \"s\"\nflags = 1"),
         "line 8: unknown field `flags`, expected `command` or `args`"},
    });
}

// Only line feeds are counted, so CRLF text gives the same line numbers as LF text. A leading byte
// order mark neither shifts the count nor stops a read from succeeding.
TEST(ConfigReader, CountsLinesByLineFeedsAlone) {
    const std::string lf = "# comment\nproduct = \"Foo\"\nversion = 1\n";
    std::string crlf;
    // Builds the CRLF copy by replacing each line feed with a carriage return and a line feed.
    for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(error_of(lf), "line 3: invalid type: integer `1`, expected a string");
    EXPECT_EQ(error_of(crlf), error_of(lf));
    EXPECT_EQ(error_of("\xEF\xBB\xBF" + lf), error_of(lf));
    EXPECT_EQ(read("\xEF\xBB\xBF" + std::string(required)).product, "Foo");
}

TEST(ConfigReader, PassesTheTomlReadersOwnSyntaxErrors) {
    // A key given twice never reaches the records: the TOML reader refuses it
    // with its own text, placed on its line.
    const std::string twice = error_of("product = \"Foo\"\nproduct = \"Bar\"\n");
    EXPECT_TRUE(twice.starts_with("line 2: ")) << twice;
    EXPECT_NE(twice.find("product"), std::string::npos) << twice;
    const std::string table_twice = error_of(with_required("[window]\n[window]\n"));
    EXPECT_TRUE(table_twice.starts_with("line 7: ")) << table_twice;
    // An unclosed basic string is refused on the line where it opens.
    const std::string bad = error_of("product = \"Foo\n");
    EXPECT_TRUE(bad.starts_with("line 1: ")) << bad;
}

}  // namespace
}  // namespace veln
