/*
 * Tests pack::make_installer, which joins a setup stub, a TOML configuration, a product folder
 * and, optionally, a theme folder and a WebView2 bootstrapper into one installer program. The
 * PackTest fixture lays out a valid set of inputs in a temporary folder. Each test extends or
 * spoils those inputs, packs into out/setup.exe, and then either reads the result back through
 * test::open or checks the error text. Error cases also check that the output folder still holds
 * only its .keep file. The table-driven refusal test, the pe_checksum check and the sign-command
 * tests share the helpers defined along the way.
 */
#include "pack.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "archive/archive.hpp"
#include "base/utf.hpp"
#include "config/config.hpp"
#include "stub_fixture.hpp"
#include "stub_image.hpp"
#include "testing/archives.hpp"
#include "testing/files.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempFolder;
using test::write_file;
using ::testing::HasSubstr;

// Holds every required key except main_exe, so each test can append the main_exe it needs; the
// four keys take four lines.
const std::string config_head =
    "product = \"Tool\"\nversion = \"1.0.0\"\npublisher = \"Tool Maker\"\npayload = \"product\"\n";
const std::string good_config = config_head + "main_exe = \"tool.exe\"\n";

using test::folder_tree;
using test::open;

class PackTest : public ::testing::Test {
protected:
    // The out/.keep file makes the output folder exist before packing, so a folder_tree count of 1
    // means nothing was written and 2 means exactly the installer.
    PackTest() {
        write_file(dir / "stub.exe", test::stub_fixture());
        write_file(dir / "config.toml", good_config);
        write_file(dir / "product/tool.exe", std::string(5000, 'T'));
        write_file(dir / "out/.keep", "");
    }
    // Only the three required inputs: no theme and no WebView2 bootstrapper.
    pack::Inputs inputs() const { return {dir / "stub.exe", dir / "config.toml", dir / "product"}; }
    IoResult<pack::Packed> pack(const pack::Inputs& in) { return pack::make_installer(in, dir / "out/setup.exe"); }
    TempFolder dir;
};

// The product holds tool.exe (5000 bytes), "read me.txt" (5 bytes) and data/deep/x.bin (70000
// bytes), 75005 bytes in three files. The theme and bootstrapper are given as well, so every part
// of the archive is present.
TEST_F(PackTest, PackedInstallerCarriesEverything) {
    write_file(dir / "product/read me.txt", "hello");
    write_file(dir / "product/data/deep/x.bin", std::string(70000, '\x01'));
    write_file(dir / "theme/index.html", "<p>hi</p>");
    write_file(dir / "theme/img/logo.svg", "<svg/>");
    write_file(dir / "wv2.exe", "bootstrapper");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    // The first member is the warning callback, left empty here; the second records each progress
    // report as a pair of done and total bytes.
    const pack::Observer observer{{},
                                  [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); }};
    const auto packed =
        pack::make_installer({dir / "stub.exe", dir / "config.toml", dir / "product", dir / "theme", dir / "wv2.exe"},
                             dir / "out/setup.exe", observer);
    ASSERT_TRUE(packed) << packed.error().display();
    EXPECT_EQ(folder_tree(dir / "out").size(), 2u) << "no work files left";

    auto archive = open(dir / "out/setup.exe");
    // The closing line's figures: the installer's size, the product's files and what they deflated to.
    std::uint64_t deflated = 0;
    // Sums the compressed sizes of the payload entries only, so the figure can be compared with
    // what make_installer reports.
    for (const auto& entry : archive.zip().entries())
        if (entry.name.starts_with("payload/")) deflated += entry.compressed_size;
    EXPECT_EQ(packed->size, fs::file_size(dir / "out/setup.exe"));
    EXPECT_EQ(packed->product_files, 3u);
    EXPECT_EQ(packed->product_bytes, 75005u);
    EXPECT_EQ(packed->deflated, deflated);
    // The product is mostly runs of one repeated byte, so it deflates to well under 1000 bytes.
    EXPECT_LT(deflated, 1000u);
    using Step = std::pair<std::uint64_t, std::uint64_t>;
    // Files go in name order, data/deep/x.bin, then "read me.txt", then tool.exe, giving running
    // totals 70000, 70000+5 = 70005 and 70005+5000 = 75005 against a total of 75005.
    EXPECT_EQ(progress, (std::vector<Step>{{70000, 75005}, {70005, 75005}, {75005, 75005}})) << "in name order";

    EXPECT_EQ(archive.payload_files(), 3u);
    EXPECT_EQ(archive.payload_bytes(), 75005u);
    EXPECT_TRUE(archive.has_theme());
    EXPECT_TRUE(archive.has_webview2_setup());
    EXPECT_EQ(archive.config().value().product, "Tool");
    EXPECT_EQ(archive.theme_file("img/logo.svg").value(), Bytes({'<', 's', 'v', 'g', '/', '>'}));

    // The callback ignores whatever it is given and reports success, so extraction runs to the
    // end.
    ASSERT_TRUE(archive.extract_payload(dir / "target", [](auto...) { return IoResult<void>{}; }));
    EXPECT_EQ(folder_tree(dir / "target"), folder_tree(dir / "product"));

    // The uninstaller form: the same stub with the configuration and theme only.
    ASSERT_TRUE(archive.extract_uninstaller(dir / "u/Uninstall Tool.exe"));
    auto uninstaller = open(dir / "u/Uninstall Tool.exe");
    EXPECT_EQ(uninstaller.payload_files(), 0u);
    // The extracted uninstaller carries no payload and no nested uninstaller of its own, but it
    // keeps the theme.
    EXPECT_EQ(uninstaller.uninstaller_size(), 0u);
    EXPECT_TRUE(uninstaller.has_theme());
    EXPECT_FALSE(uninstaller.has_webview2_setup());
    // The fixture stub is exactly 1024 bytes, so this compares the whole stub with the
    // uninstaller's leading bytes.
    EXPECT_EQ(read_file(dir / "u/Uninstall Tool.exe").substr(0, 1024), test::stub_fixture());

    ASSERT_TRUE(archive.extract_webview2_setup(dir / "wv2/setup.exe"));
    EXPECT_EQ(read_file(dir / "wv2/setup.exe"), "bootstrapper");
}

// Each spelling must find product/tool.exe or product/Bin/App.EXE. The spellings vary letter case
// and use a backslash (the C++ "\\\\" becomes TOML "\\", which reads as one backslash), a "./"
// step and a doubled slash.
TEST_F(PackTest, FindsMainExeAsWindowsWould) {
    write_file(dir / "product/Bin/App.EXE", "app");
    for (const char* main_exe : {"tool.exe", "TOOL.exe", "bin\\\\app.exe", "bin/./app.exe", "bin//App.EXE"}) {
        write_file(dir / "config.toml", config_head + "main_exe = \"" + main_exe + "\"\n");
        const auto packed = pack(inputs());
        EXPECT_TRUE(packed) << main_exe << ": " << packed.error().display();
    }
}

// None of these names counts as a clash. The sharp s and "SS", and the Kelvin sign and "k", match
// only under full Unicode folding, and CONINx and Console.log are not device names. With tool.exe,
// the product holds 11 files.
TEST_F(PackTest, TakesNamesThatDifferBeyondLetterCase) {
    for (const char8_t* name : {u8"a/x.txt", u8"b/X.txt", u8"Read Me.txt", u8"Read Me2.txt", u8"stra\u00DFe",
                                u8"STRASSE", u8"\u212A", u8"k", u8"CONINx", u8"Console.log"})
        write_file(dir.path() / "product" / fs::path(name), "x");
    const auto packed = pack(inputs());
    ASSERT_TRUE(packed) << packed.error().display();
    EXPECT_EQ(open(dir / "out/setup.exe").payload_files(), 11u);
}

// The installer's reserved names are refused only at the product root and only when matched in
// full. Here they sit in subfolders or carry extra characters, so packing succeeds.
TEST_F(PackTest, TakesTheInstallersOwnNamesBelowTheRoot) {
    for (const char* name : {"logs/install.log", "data/.veln-install-unfinished", "install.log.txt",
                             "Uninstall Tool.exe.bak", "Uninstall Tools.exe", ".veln-installing-1/x"})
        write_file(dir / "product" / name, "x");
    const auto packed = pack(inputs());
    ASSERT_TRUE(packed) << packed.error().display();
}

// Each case spoils one input; packing must stop with the message and leave
// the output folder as it was.
struct Refusal {
    // Passed to SCOPED_TRACE, so a failure names its case.
    const char* name;
    // Runs after the valid inputs are laid out; it may rewrite files in the folder or repoint
    // members of the Inputs.
    std::function<void(const TempFolder&, pack::Inputs&)> spoil;
    // Expected as a substring of the error's display text, built from the case's own folder.
    std::function<std::string(const TempFolder&)> message;
};

// A [[run]] table of a before-install hook; `args` as TOML array items.
std::string hook(std::string_view program, std::string_view args, std::string_view at = "before-install") {
    return "[[run]]\nprogram = '" + std::string(program) + "'\nargs = [" + std::string(args) + "]\nat = '" +
           std::string(at) + "'\n";
}

// As the packer names it: with the system's separators (which a folder listing gives).
std::string path_of(fs::path path) { return path_text(path.make_preferred()); }

const Refusal refusals[] = {
    {"unknown key",
     [](const TempFolder& d, pack::Inputs&) {
         write_file(d / "config.toml", good_config + "install_dir = \"C:\\\\x\"\n");
     },
     [](const TempFolder& d) {
         return path_of(d / "config.toml") + ": line 6: unknown field `install_dir`, expected one of `product`";
     }},
    {"version the stub refuses",
     [](const TempFolder& d, pack::Inputs&) {
         // A pre-release suffix makes the version fail the dotted-numbers rule.
         write_file(d / "config.toml",
                    "product = \"Tool\"\nversion = \"0.3.0-beta\"\npublisher = \"M\"\npayload = \"p\"\nmain_exe = "
                    "\"tool.exe\"\n");
     },
     [](const TempFolder& d) {
         return path_of(d / "config.toml") + ": version must be dotted numbers like 1.2.3, got \"0.3.0-beta\"";
     }},
    {"config that is not UTF-8",
     [](const TempFolder& d, pack::Inputs&) { write_file(d / "config.toml", good_config + "# \xff\n"); },
     [](const TempFolder& d) { return path_of(d / "config.toml") + ": stream did not contain valid UTF-8"; }},
    {"missing config", [](const TempFolder& d, pack::Inputs& in) { in.config = d / "nothing.toml"; },
     [](const TempFolder& d) { return path_of(d / "nothing.toml") + " is not a file"; }},
    {"main_exe not in the product",
     [](const TempFolder& d, pack::Inputs&) {
         // The product holds only a root tool.exe. The message quotes the value with its backslash
         // escaped, hence the doubled backslash.
         write_file(d / "config.toml", config_head + "main_exe = \"bin\\\\tool.exe\"\n");
     },
     [](const TempFolder& d) { return "main_exe \"bin\\\\tool.exe\" is not in " + path_of(d / "product"); }},
    {"missing product folder", [](const TempFolder& d, pack::Inputs& in) { in.product = d / "nothing"; },
     [](const TempFolder& d) { return path_of(d / "nothing") + " is not a folder"; }},
    {"theme without index.html",
     [](const TempFolder& d, pack::Inputs& in) {
         write_file(d / "theme/main.html", "<p>hi</p>");
         // The folder holds main.html but no index.html, so it is refused as a theme.
         in.theme = d / "theme";
     },
     [](const TempFolder& d) { return path_of(d / "theme") + " has no index.html, so it is no theme"; }},
    {"config given as the stub", [](const TempFolder& d, pack::Inputs& in) { in.stub = d / "config.toml"; },
     [](const TempFolder& d) { return path_of(d / "config.toml") + " is not the setup stub: not a Windows program"; }},
    {"a 32-bit program",
     [](const TempFolder& d, pack::Inputs&) { write_file(d / "stub.exe", test::stub_fixture("Veln Setup", 0x14c)); },
     [](const TempFolder& d) {
         // Passes a different COFF machine value in place of the default 0x8664, so the image is
         // no longer 64-bit.
         return path_of(d / "stub.exe") + " is not the setup stub: not a 64-bit Windows program";
     }},
    {"another program",
     [](const TempFolder& d, pack::Inputs&) { write_file(d / "stub.exe", test::stub_fixture("Veln Setupper")); },
     [](const TempFolder& d) {
         // The version block's product name only starts with the expected name, so a prefix match
         // is not enough.
         return path_of(d / "stub.exe") + " is not the setup stub: it has no version block naming Veln Setup";
     }},
    {"an installer given as the stub",
     [](const TempFolder& d, pack::Inputs& in) {
         // A first, successful pack writes an installer outside the output folder, and that
         // installer then becomes the stub. ASSERT_TRUE here returns only from this lambda.
         ASSERT_TRUE(pack::make_installer(in, d / "setup.exe"));
         in.stub = d / "setup.exe";
     },
     [](const TempFolder& d) {
         return path_of(d / "setup.exe") + " is not the setup stub: it already carries a payload (it is an installer)";
     }},
    {"data after the stub's signature",
     [](const TempFolder& d, pack::Inputs&) {
         // Bytes after the certificate table mean the table no longer ends the file.
         write_file(d / "stub.exe", test::signed_fixture(test::stub_fixture()) + "more");
     },
     [](const TempFolder& d) {
         return path_of(d / "stub.exe") + " is not the setup stub: its certificate table does not end the file";
     }},
    {"a certificate table over the headers",
     [](const TempFolder& d, pack::Inputs&) {
         std::string stub = test::stub_fixture();
         // The certificate table starts at offset 100, inside the headers. Its size, 1024 - 100 =
         // 924, makes it end exactly at the end of the file, so only the overlap check can refuse
         // it.
         test::put_le(stub, test::certificate_entry, 100, 4);
         test::put_le(stub, test::certificate_entry + 4, stub.size() - 100, 4);
         write_file(d / "stub.exe", stub);
     },
     [](const TempFolder& d) {
         return path_of(d / "stub.exe") + " is not the setup stub: its certificate table overlaps its headers";
     }},
    {"config beyond its bound",
     [](const TempFolder& d, pack::Inputs&) {
         // The file becomes good_config plus '#' plus limit-minus-size x's, exactly one byte over
         // the limit: 1048576 + 1 = 1048577.
         write_file(d / "config.toml", good_config + "#" + std::string(config_size_limit - good_config.size(), 'x'));
     },
     [](const TempFolder& d) { return path_of(d / "config.toml") + ": must be at most 1 MiB, got 1048577 bytes"; }},
    {"a start page named in other letter case",
     [](const TempFolder& d, pack::Inputs& in) {
         write_file(d / "theme/Index.html", "<p>hi</p>");
         // Neither the root's Index.html nor the lowercase page in a subfolder counts as the start
         // page.
         write_file(d / "theme/sub/index.html", "<p>below</p>");
         in.theme = d / "theme";
     },
     [](const TempFolder& d) {
         return path_of(d / "theme") + " has Index.html; the start page must be named index.html";
     }},
    {"a before-install hook's {payload} file missing from the product",
     [](const TempFolder& d, pack::Inputs&) {
         // tools/other.cmd exists but tools/prepare.cmd does not. A before-install hook that names
         // a missing {payload} file is an error, even when the name appears only in an argument.
         write_file(d / "product/tools/other.cmd", "x");
         write_file(d / "config.toml", good_config + hook("cmd.exe", "'/c', '{payload}\\tools\\prepare.cmd'"));
     },
     [](const TempFolder& d) {
         return "run #1 (before-install): \"{payload}\\\\tools\\\\prepare.cmd\" names tools\\prepare.cmd, "
                "which is not in " +
                path_of(d / "product");
     }},
    {"a {payload} program missing from the product",
     [](const TempFolder& d, pack::Inputs&) {
         // Hooks are numbered from 1 in file order. The first names only {target} and passes, so
         // the error names run #2.
         write_file(d / "config.toml",
                    good_config + hook("{target}\\tool.exe", "") + hook("{payload}\\setup.exe", "'--quiet'"));
     },
     [](const TempFolder& d) {
         return "run #2 (before-install): \"{payload}\\\\setup.exe\" names setup.exe, which is not in " +
                path_of(d / "product");
     }},
    {"a {payload} file whose case differs beyond A..Z",
     [](const TempFolder& d, pack::Inputs&) {
         write_file(d.path() / fs::path(u8"product/\u00C9t\u00E9.cmd"), "x");
         // The product file starts with an uppercase accented E and the hook names it with a
         // lowercase one. The {payload} lookup folds only A..Z, so the file is not found.
         write_file(d / "config.toml", good_config + hook("cmd.exe", "'/c', '{payload}\\\u00E9t\u00E9.cmd'"));
     },
     [](const TempFolder&) { return std::string("names \u00E9t\u00E9.cmd, which is not in "); }},
    {"theme file beyond its bound",
     [](const TempFolder& d, pack::Inputs& in) {
         write_file(d / "theme/index.html", "<p>hi</p>");
         // One byte over the theme file limit, 16777216 + 1 = 16777217.
         write_file(d / "theme/intro.mp4", std::string(theme_file_size_limit + 1, 'v'));
         in.theme = d / "theme";
     },
     [](const TempFolder& d) {
         return path_of(d / "theme/intro.mp4") + ": a theme file must be at most 16 MiB, got 16777217 bytes";
     }},
#ifndef _WIN32
    // Names a product folder made on Linux can hold and a Windows one cannot.
    {"a console device name in the product",
     [](const TempFolder& d, pack::Inputs&) { write_file(d / "product/bin/Conout$.log", "x"); },
     [](const TempFolder& d) {
         // The device-name check ignores letter case and extension and reports the path as it
         // would sit in the archive, under payload/.
         return path_of(d / "product/bin/Conout$.log") + ": unsafe path: payload/bin/Conout$.log";
     }},
    {"a stream name in the product", [](const TempFolder& d, pack::Inputs&) { write_file(d / "product/a:b", "x"); },
     [](const TempFolder& d) { return path_of(d / "product/a:b") + ": unsafe path: payload/a:b"; }},
    {"files that differ only in case",
     [](const TempFolder& d, pack::Inputs&) {
         write_file(d / "product/docs/Read Me.txt", "1");
         // Both files can exist on a case-sensitive file system, yet they would land on one name
         // on Windows.
         write_file(d / "product/docs/read me.TXT", "2");
     },
     [](const TempFolder& d) {
         return path_of(d / "product/docs/Read Me.txt") + " and " + path_of(d / "product/docs/read me.TXT") +
                " differ only in letter case, which Windows does not tell apart; rename one";
     }},
    {"folders that differ only in case",
     [](const TempFolder& d, pack::Inputs&) {
         write_file(d / "product/Data/one.bin", "1");
         write_file(d / "product/data/two.bin", "2");
     },
     [](const TempFolder& d) {
         return path_of(d / "product/Data") + " and " + path_of(d / "product/data") + " differ only in letter case";
     }},
    {"a file and a folder that differ only in case",
     [](const TempFolder& d, pack::Inputs&) {
         write_file(d.path() / fs::path(u8"product/lib/\u00C9t\u00E9"), "file");
         // Unlike the {payload} lookup, the clash check folds an accented E, so a file and a
         // folder that differ only there are refused.
         write_file(d.path() / fs::path(u8"product/lib/\u00E9t\u00E9/x.dll"), "folder");
     },
     [](const TempFolder& d) {
         return path_of(d.path() / fs::path(u8"product/lib/\u00C9t\u00E9")) + " and " +
                path_of(d.path() / fs::path(u8"product/lib/\u00E9t\u00E9")) + " differ only in letter case";
     }},
    {"the mark of an unfinished uninstall",
     [](const TempFolder& d, pack::Inputs&) { write_file(d / "product/.veln-uninstall-unfinished", ""); },
     [](const TempFolder& d) {
         // A reserved name at the product root is refused whatever its letter case.
         return path_of(d / "product/.veln-uninstall-unfinished") +
                ": the installer keeps the name .veln-uninstall-unfinished in the install folder for itself; rename it";
     }},
    {"the mark of an unfinished install, in other case",
     [](const TempFolder& d, pack::Inputs&) { write_file(d / "product/.VELN-Install-Unfinished", ""); },
     [](const TempFolder& d) {
         return path_of(d / "product/.VELN-Install-Unfinished") +
                ": the installer keeps the name .veln-install-unfinished in the install folder";
     }},
    {"the install log", [](const TempFolder& d, pack::Inputs&) { write_file(d / "product/Install.LOG", "old lines"); },
     [](const TempFolder& d) {
         return path_of(d / "product/Install.LOG") + ": the installer keeps the name install.log in the";
     }},
    {"a folder named as the uninstaller",
     [](const TempFolder& d, pack::Inputs&) { write_file(d / "product/uninstall tool.EXE/readme.txt", "x"); },
     [](const TempFolder& d) {
         // The uninstaller's name comes from the product name "Tool", and a folder with that name
         // is refused as well as a file.
         return path_of(d / "product/uninstall tool.EXE") + ": the installer keeps the name Uninstall Tool.exe in";
     }},
#endif
    {"missing webview2 bootstrapper", [](const TempFolder& d, pack::Inputs& in) { in.webview2_setup = d / "wv2.exe"; },
     [](const TempFolder& d) { return path_of(d / "wv2.exe") + " is not a file"; }},
};

// Each case gets a fresh folder, so one case's spoiled files cannot leak into the next.
TEST_F(PackTest, RefusesWhatCannotWork) {
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        TempFolder d;
        write_file(d / "stub.exe", test::stub_fixture());
        write_file(d / "config.toml", good_config);
        write_file(d / "product/tool.exe", "tool");
        write_file(d / "out/.keep", "");
        pack::Inputs in{d / "stub.exe", d / "config.toml", d / "product"};
        refusal.spoil(d, in);
        const auto packed = pack::make_installer(in, d / "out/setup.exe");
        // A case that packs fails, and the loop moves on because there is no error to inspect.
        if (packed) {
            ADD_FAILURE() << "packed";
            continue;
        }
        EXPECT_THAT(packed.error().display(), HasSubstr(refusal.message(d)));
        // Only .keep remains, so a refusal leaves no partial or work file in the output folder.
        EXPECT_EQ(folder_tree(d / "out").size(), 1u) << "nothing written";
    }
}

// Hook #1 matches tools/prepare.cmd under ASCII case folding, and hook #2 matches tool.exe. Only
// hook #4, an after-install program under {target} that is missing from the product, draws a
// warning. The missing {target} arguments of hooks #4 and #5 draw none. The run still packs.
TEST_F(PackTest, WarnsOfHookProgramsTheProductLacks) {
    write_file(dir / "product/tools/prepare.cmd", "x");
    write_file(dir.path() / fs::path(u8"product/\u00E9t\u00E9.exe"), "x");
    write_file(dir / "config.toml", good_config +
                                        hook("{payload}\\TOOLS\\Prepare.CMD", "'{payload}/tools/prepare.cmd'") +
                                        hook("{target}\\TOOL.EXE", "", "after-install") +
                                        hook("{target}\\\u00C9T\u00C9.exe", "", "before-uninstall") +
                                        hook("{target}\\tools\\after.cmd", "'{target}\\missing.cmd'", "after-install") +
                                        hook("cmd.exe", "'/c', '{target}\\missing.cmd'", "before-uninstall"));
    std::vector<std::string> warnings;
    // The warning callback collects each warning; progress reporting is left empty.
    const auto packed = pack::make_installer(inputs(), dir / "out/setup.exe",
                                             {[&](const std::string& w) { warnings.push_back(w); }, {}});
    ASSERT_TRUE(packed) << packed.error().display();
    EXPECT_EQ(warnings, std::vector<std::string>{"run #4 (after-install): program \"{target}\\\\tools\\\\after.cmd\" "
                                                 "names tools\\after.cmd, which is not in " +
                                                 path_of(dir / "product") +
                                                 "; the hook fails unless an earlier step puts it into the install "
                                                 "folder"});
}

// The output's parent folder must already exist; it is not created.
TEST_F(PackTest, NamesAMissingOutputFolder) {
    const auto packed = pack::make_installer(inputs(), dir / "missing/setup.exe");
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error().display(), path_of(dir / "missing") + " is not a folder");
}

TEST_F(PackTest, KeepsTheOldOutputWhenPackingFails) {
    write_file(dir / "out/setup.exe", "the old installer");
    // Packing fails on the missing main_exe after the old installer is in place, and the old file
    // must survive untouched.
    write_file(dir / "config.toml", config_head + "main_exe = \"missing.exe\"\n");
    ASSERT_FALSE(pack(inputs()));
    EXPECT_EQ(read_file(dir / "out/setup.exe"), "the old installer");
}

TEST_F(PackTest, SignedStubLosesItsCertificateTable) {
    const std::string image = test::stub_fixture();
    write_file(dir / "stub.exe", test::signed_fixture(image));
    ASSERT_TRUE(pack(inputs()));

    // The image as it was before signing, with a checksum of its own.
    std::string unsigned_image = image;
    // The checksum is computed over the unsigned image with the checksum field skipped, and then
    // written into that field. The installer must begin with exactly that image.
    const auto checksum =
        pack::pe_checksum(std::vector<std::uint8_t>(image.begin(), image.end()), test::checksum_field);
    test::put_le(unsigned_image, test::checksum_field, checksum, 4);
    EXPECT_EQ(read_file(dir / "out/setup.exe").substr(0, image.size()), unsigned_image);

    // Both forms begin with the unsigned image, so both can be signed.
    auto archive = open(dir / "out/setup.exe");
    ASSERT_TRUE(archive.extract_uninstaller(dir / "u.exe"));
    // The uninstaller and the installer share the same leading bytes, so the uninstaller is cut
    // from the unsigned image too.
    EXPECT_EQ(read_file(dir / "u.exe").substr(0, 1024), read_file(dir / "out/setup.exe").substr(0, 1024));
}

TEST(PeChecksum, MatchesAKnownImage) {
    // Words 0x0201, 0x0403 (field skipped), 0x05: 0x0206 + length 5.
    const std::vector<std::uint8_t> image{1, 2, 9, 9, 9, 9, 3, 4, 5};
    // The four bytes of 9 at offset 2 are skipped. The little-endian words 0x0201 and 0x0403 and
    // the odd trailing byte 0x05 give 0x0609, and the image length of 9 is added to that.
    EXPECT_EQ(pack::pe_checksum(image, 2), 0x0201u + 0x0403u + 0x05u + 9u);
}

#ifdef _WIN32
// Windows echo adds a line ending after the text, so the appended marker includes it.
const std::string marker = "SIGNED\r\n";
Sign appending() { return {"cmd.exe", {"/c", "echo SIGNED>>{file}"}}; }
#else
const std::string marker = "SIGNED";
// Under sh -c, "$0" is the first argument after the script, which is the {file} placeholder.
Sign appending() { return {"sh", {"-c", "printf SIGNED >>\"$0\"", "{file}"}}; }
#endif

std::string sign_table(const Sign& sign) {
    std::string args;
    // Joins the arguments as single-quoted TOML literal strings, separated by ", ".
    for (const auto& arg : sign.args) args += (args.empty() ? "" : ", ") + ("'" + arg + "'");
    return "[sign]\ncommand = '" + sign.command + "'\nargs = [" + args + "]\n";
}

TEST_F(PackTest, SignCommandSignsUninstallerAndInstaller) {
    write_file(dir / "config.toml", good_config + sign_table(appending()));
    ASSERT_TRUE(pack(inputs()));
    const std::string installer = read_file(dir / "out/setup.exe");
    // The installer is signed last, so its marker is the final thing in the file.
    ASSERT_TRUE(installer.ends_with(marker));
    // Dropping the installer's marker leaves a file that opens as an archive. Its uninstaller ends
    // with the marker, so the uninstaller was signed before it was packed in.
    write_file(dir / "unsigned.exe", installer.substr(0, installer.size() - marker.size()));
    auto archive = open(dir / "unsigned.exe");
    ASSERT_TRUE(archive.extract_uninstaller(dir / "u.exe"));
    EXPECT_TRUE(read_file(dir / "u.exe").ends_with(marker));
    EXPECT_EQ(folder_tree(dir / "out").size(), 2u) << "no work files left";
}

TEST_F(PackTest, FailingSignCommandWritesNothing) {
#ifdef _WIN32
    const Sign failing{"cmd.exe", {"/c", "exit 3", "{file}"}};
#else
    const Sign failing{"sh", {"-c", "exit 3", "{file}"}};
#endif
    write_file(dir / "config.toml", good_config + sign_table(failing));
    const auto packed = pack(inputs());
    ASSERT_FALSE(packed);
    // A non-zero exit fails the pack with the command and its code, and nothing reaches the output
    // folder.
    EXPECT_EQ(packed.error().display(), "sign: " + failing.command + " ended with exit code 3");
    EXPECT_EQ(folder_tree(dir / "out").size(), 1u);

    // A command that cannot start at all is reported differently from one that exits with an error
    // code, and it also leaves only .keep behind.
    write_file(dir / "config.toml", good_config + sign_table({"no-such-signing-tool", {"{file}"}}));
    const auto missing = pack(inputs());
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().display(), HasSubstr("sign: no-such-signing-tool could not start: "));
    EXPECT_EQ(folder_tree(dir / "out").size(), 1u);
}

}  // namespace
}  // namespace veln
