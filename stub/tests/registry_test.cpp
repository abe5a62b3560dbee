/*
 * Tests the registry helpers against the real registry in both HKEY_CURRENT_USER and
 * HKEY_LOCAL_MACHINE. The tests cover parsing of key paths, writing and reading strings and DWORDs
 * by hive, setting and deleting by full key path, taking a snapshot of a key's values with
 * read_key_values and restoring it with put_back_key_values, and the uninstall entry built from a
 * Config. The RegistryTest fixture gives each process its own subkey and deletes it from both
 * hives afterwards, so the machine-hive cases need a process allowed to write there. Raw Win32
 * calls check the exact types and bytes stored, beside the helpers.
 */
#include "registration/registry.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <map>

#include "base/handles.hpp"
#include "base/utf.hpp"

namespace veln {
namespace {

// Only HKCU or HKLM, in any letter case, directly followed by a backslash is accepted; the rest
// after that backslash comes back unchanged, even when it is empty or ends in a backslash. Long
// hive names, other hives, forward slashes and a leading space all give nullopt.
TEST(SplitKeyPath, AcceptsOnlyHkcuAndHklmWithABackslash) {
    struct Case {
        std::string_view path;
        std::optional<std::pair<Hive, std::string_view>> expected;
    };
    const Case cases[] = {
        {"HKCU\\Software\\Tool", std::pair{Hive::current_user, "Software\\Tool"}},
        {"hkcu\\Software\\Tool", std::pair{Hive::current_user, "Software\\Tool"}},
        {"HkLm\\Software\\Tool", std::pair{Hive::local_machine, "Software\\Tool"}},
        {"HKCU\\", std::pair{Hive::current_user, ""}},
        {"HKLM\\a\\", std::pair{Hive::local_machine, "a\\"}},
        {"HKCU", std::nullopt},
        {"", std::nullopt},
        {"HKCU/Software/Tool", std::nullopt},
        {"HKCR\\Tool", std::nullopt},
        {"HKEY_CURRENT_USER\\Software\\Tool", std::nullopt},
        {" HKCU\\Software", std::nullopt},
        // A multi-byte character cut by the fifth byte.
        {"HKCU\xC3\xA4", std::nullopt},
        {"HKC\xC3\xA4Software", std::nullopt},
    };
    // The path is streamed after a failure so the case that failed can be told apart.
    for (const Case& c : cases) EXPECT_EQ(split_key_path(c.path), c.expected) << c.path;
}

// A key of its own under both hives, removed afterwards.
class RegistryTest : public ::testing::Test {
protected:
    // The process id keeps concurrent runs of these tests on different keys.
    const std::string key = "Software\\VelnTests\\registry-" + std::to_string(GetCurrentProcessId());
    void TearDown() override {
        // RegDeleteTreeW removes the key with all its subkeys; its result is ignored, so a hive
        // where a test wrote nothing is no failure.
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) RegDeleteTreeW(root, widen(key).c_str());
    }
    // Stores exactly the type and byte count given, so the readers can be fed data the helpers
    // never write, such as a string without its terminating NUL.
    static void set_raw(HKEY root, const std::string& subkey, const wchar_t* name, DWORD type, const void* data,
                        DWORD size) {
        // Because set_raw returns void, a failing ASSERT here returns only from set_raw; the
        // calling test goes on and reports the failure.
        ASSERT_EQ(RegSetKeyValueW(root, widen(subkey).c_str(), name, type, data, size), ERROR_SUCCESS);
    }
};

TEST_F(RegistryTest, WriteCreatesTheKeyChainAndReadsBack) {
    for (const Hive hive : {Hive::current_user, Hive::local_machine}) {
        // None of the three levels below the fixture key exists yet, so the write has to create
        // each one.
        const std::string deep = key + "\\a\\b\\c";
        // The text holds non-ASCII UTF-8 bytes, so it must be widened on the write and narrowed
        // again on the read to compare equal.
        ASSERT_TRUE(write_registry_value(hive, deep, "Name", {RegData::String{"C:\\Gr\xC3\xBC\xC3\x9F e"}}));
        EXPECT_EQ(read_registry_string(hive, deep, "Name"), "C:\\Gr\xC3\xBC\xC3\x9F e");
        // Replacing an existing value.
        ASSERT_TRUE(write_registry_value(hive, deep, "Name", {RegData::String{"second"}}));
        EXPECT_EQ(read_registry_string(hive, deep, "Name"), "second");
    }
}

TEST_F(RegistryTest, WritesStringAndDwordInTheirExactForms) {
    ASSERT_TRUE(write_registry_value(Hive::current_user, key, "Text", {RegData::String{"ab"}}));
    ASSERT_TRUE(write_registry_value(Hive::current_user, key, "Empty", {RegData::String{""}}));
    ASSERT_TRUE(write_registry_value(Hive::current_user, key, "Number", {RegData::Dword{0x01020304}}));
    const std::wstring subkey = widen(key);
    struct Case {
        const wchar_t* name;
        DWORD type;
        std::vector<unsigned char> bytes;
    };
    // Strings are stored as UTF-16 with one terminating NUL counted in the size, so "ab" takes six
    // bytes and the empty string two; the DWORD is stored little-endian, so 0x01020304 reads back
    // as 4, 3, 2, 1.
    const Case cases[] = {
        {L"Text", REG_SZ, {'a', 0, 'b', 0, 0, 0}},
        {L"Empty", REG_SZ, {0, 0}},
        {L"Number", REG_DWORD, {4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        DWORD type = 0;
        std::vector<unsigned char> data(64);
        DWORD size = static_cast<DWORD>(data.size());
        // RRF_RT_ANY accepts every type and RRF_NOEXPAND keeps expandable text as stored; 64 bytes
        // is enough for every case.
        ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, subkey.c_str(), c.name, RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(),
                               &size),
                  ERROR_SUCCESS);
        // On success size holds the byte count written, so the vector is cut to exactly the stored
        // data.
        data.resize(size);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.bytes);
    }
    // The empty text reads back as none.
    EXPECT_EQ(read_registry_string(Hive::current_user, key, "Empty"), std::nullopt);
}

TEST_F(RegistryTest, ReadsOnlyNonEmptyStrings) {
    // The literal adds its own terminator, so four NUL characters follow "1.2"; the reader has to
    // drop all of them.
    const wchar_t padded[] = L"1.2\0\0\0";
    set_raw(HKEY_CURRENT_USER, key, L"Padded", REG_SZ, padded, sizeof padded);
    // Stored without any terminating NUL.
    set_raw(HKEY_CURRENT_USER, key, L"Bare", REG_SZ, L"xyz", 6);
    // A DWORD is not text, so read_registry_string gives none for it.
    const DWORD number = 7;
    set_raw(HKEY_CURRENT_USER, key, L"Number", REG_DWORD, &number, sizeof number);
    // Ten bytes are "a", NUL, "b", NUL, NUL; a multi-string is refused even though it holds text.
    set_raw(HKEY_CURRENT_USER, key, L"Multi", REG_MULTI_SZ, L"a\0b\0", 10);
    // The literal is three NULs in six bytes; with all of them dropped nothing remains, so it
    // reads as none.
    set_raw(HKEY_CURRENT_USER, key, L"Nuls", REG_SZ, L"\0\0", 6);
    // 0xD800 is a high surrogate with no low surrogate after it, which cannot be converted to
    // UTF-8 as it is.
    const wchar_t lone[] = {L'a', 0xD800, L'b', 0};
    set_raw(HKEY_CURRENT_USER, key, L"Lone", REG_SZ, lone, sizeof lone);

    EXPECT_EQ(read_registry_string(Hive::current_user, key, "Padded"), "1.2");
    EXPECT_EQ(read_registry_string(Hive::current_user, key, "Bare"), "xyz");
    EXPECT_EQ(read_registry_string(Hive::current_user, key, "Number"), std::nullopt);
    EXPECT_EQ(read_registry_string(Hive::current_user, key, "Multi"), std::nullopt);
    EXPECT_EQ(read_registry_string(Hive::current_user, key, "Nuls"), std::nullopt);
    // The unpaired surrogate becomes a replacement sequence between "a" and "b" instead of making
    // the read fail.
    EXPECT_EQ(read_registry_string(Hive::current_user, key, "Lone"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(read_registry_string(Hive::current_user, key, "Missing"), std::nullopt);
    // A missing subkey also gives none rather than an error.
    EXPECT_EQ(read_registry_string(Hive::current_user, key + "\\nokey", "Padded"), std::nullopt);
}

// set_registry_string and delete_registry_value take a full key path with the hive prefix in any
// case, and must reach the same place that read_registry_string reaches by hive and subkey.
TEST_F(RegistryTest, SetAndDeleteByKeyPath) {
    for (const std::string root : {"HKCU\\", "hklm\\"}) {
        ASSERT_TRUE(set_registry_string(root + key, "Tool Setup", "\"C:\\x\\setup.exe\" --resumed"));
        const Hive hive = root == "HKCU\\" ? Hive::current_user : Hive::local_machine;
        EXPECT_EQ(read_registry_string(hive, key, "Tool Setup"), "\"C:\\x\\setup.exe\" --resumed");
        delete_registry_value(root + key, "Tool Setup");
        EXPECT_EQ(read_registry_string(hive, key, "Tool Setup"), std::nullopt);
        // Deleting again, or under a missing key, is silent.
        delete_registry_value(root + key, "Tool Setup");
        delete_registry_value(root + key + "\\missing", "Tool Setup");
    }
}

// A path that split_key_path refuses gives an ErrorKind::other error whose text names the path.
TEST_F(RegistryTest, RefusesOtherKeyPaths) {
    const auto set = set_registry_string("HKCU/Software", "x", "y");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, ErrorKind::other);
    EXPECT_EQ(set.error().display(), "HKCU/Software is not an HKCU or HKLM key");
    // Nothing is written under the root for the malformed path.
    EXPECT_EQ(read_registry_string(Hive::current_user, "", "x"), std::nullopt);
    delete_registry_value("HKCU/Software", "x");
}

// "HKCU\\" splits to an empty subkey, so the value goes straight into the hive root; the process
// id in its name keeps it apart in that shared place.
TEST_F(RegistryTest, HiveRootHoldsValuesForAnEmptySubkey) {
    const std::string name = "VelnTestRootValue-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(set_registry_string("HKCU\\", name, "here"));
    EXPECT_EQ(read_registry_string(Hive::current_user, "", name), "here");
    delete_registry_value("HKCU\\", name);
    EXPECT_EQ(read_registry_string(Hive::current_user, "", name), std::nullopt);
}

TEST_F(RegistryTest, WriteFailureCarriesTheSystemError) {
    // A volatile key takes no lasting subkeys, and RegSetKeyValueW makes
    // lasting ones.
    HKEY volatile_key = nullptr;
    // REG_OPTION_VOLATILE gives a key that no lasting subkey can be created under.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, widen(key + "\\volatile").c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &volatile_key, nullptr),
              ERROR_SUCCESS);
    // UniqueKey only closes the handle; the key itself goes with the rest of the tree in TearDown.
    const UniqueKey owner(volatile_key);
    const auto written = write_registry_value(Hive::current_user, key + "\\volatile\\child", "x", {RegData::Dword{1}});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().os_code, ERROR_CHILD_MUST_BE_VOLATILE);
    // The display text ends with the system code in parentheses, and ERROR_CHILD_MUST_BE_VOLATILE
    // is code 1021.
    EXPECT_TRUE(written.error().display().ends_with(" (os error 1021)")) << written.error().display();
}

// A key's values, read and put back as they were: values changed since are
// restored, values added since go, and a key that was not there goes whole.
TEST_F(RegistryTest, PutsAKeysValuesBackAsTheyWere) {
    // A value far larger than the others checks that read_key_values brings long data back whole.
    const std::string long_text(40000, 'x');
    // Eight bytes are "1.0" and its terminating NUL.
    set_raw(HKEY_CURRENT_USER, key, L"Version", REG_SZ, L"1.0", 8);
    set_raw(HKEY_CURRENT_USER, key, L"Binary", REG_BINARY, "\0\xff", 2);
    // The text is compared as stored bytes, so it must come back unexpanded and keep its
    // REG_EXPAND_SZ type.
    set_raw(HKEY_CURRENT_USER, key, L"Expand", REG_EXPAND_SZ, L"%TEMP%", 14);
    set_raw(HKEY_CURRENT_USER, key, L"Long", REG_BINARY, long_text.data(), static_cast<DWORD>(long_text.size()));
    // The empty name is the key's default value, and it counts among the five values read.
    set_raw(HKEY_CURRENT_USER, key, L"", REG_SZ, L"default", 16);
    const auto kept = read_key_values(Hive::current_user, key);
    ASSERT_TRUE(kept) << kept.error().display();
    ASSERT_TRUE(kept->exists);
    ASSERT_EQ(kept->values.size(), 5u);

    // Value names are case-insensitive, so this overwrites Version instead of adding a value; the
    // comparison then needs the original spelling and text back.
    set_raw(HKEY_CURRENT_USER, key, L"VERSION", REG_SZ, L"2.0", 8);
    // The type changes as well as the data, so the restore must put back the type too.
    set_raw(HKEY_CURRENT_USER, key, L"Binary", REG_DWORD, "\1\0\0\0", 4);
    set_raw(HKEY_CURRENT_USER, key, L"Added", REG_SZ, L"new", 8);
    // A value removed since the snapshot must be created again from it.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, widen(key).c_str(), L"Long");
    ASSERT_TRUE(write_registry_value(Hive::current_user, key + "\\Sub", "x", {RegData::Dword{1}}));
    // Restoring twice checks that a repeated restore over an already restored key still succeeds.
    for (int twice = 0; twice < 2; ++twice) ASSERT_TRUE(put_back_key_values(Hive::current_user, key, *kept));
    const auto now = read_key_values(Hive::current_user, key);
    ASSERT_TRUE(now);
    // Maps keyed by name make the comparison independent of the order the values are listed in.
    std::map<std::wstring, std::pair<std::uint32_t, std::string>> want;
    std::map<std::wstring, std::pair<std::uint32_t, std::string>> got;
    for (const auto& value : kept->values) want[value.name] = {value.type, value.bytes};
    for (const auto& value : now->values) got[value.name] = {value.type, value.bytes};
    EXPECT_EQ(got, want);
    EXPECT_EQ(read_registry_string(Hive::current_user, key, "Version"), "1.0");
    // read_registry_string gives none for a DWORD, so this check holds whether the subkey's value
    // stayed or went.
    EXPECT_EQ(read_registry_string(Hive::current_user, key + "\\Sub", "x"), std::nullopt) << "a number";

    // A missing key reads as success with exists false, not as an error.
    const auto missing = read_key_values(Hive::current_user, key + "\\missing");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->exists);
    // The deep child gives the key a subkey, so restoring "not there" has to remove the whole
    // tree.
    ASSERT_TRUE(write_registry_value(Hive::current_user, key + "\\missing\\deep", "x", {RegData::Dword{1}}));
    ASSERT_TRUE(put_back_key_values(Hive::current_user, key + "\\missing", *missing));
    const auto gone = read_key_values(Hive::current_user, key + "\\missing");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->exists);
    // Restoring a missing key when it is already gone succeeds.
    EXPECT_TRUE(put_back_key_values(Hive::current_user, key + "\\missing", *missing)) << "nothing to remove";
}

// Only product and scope are set; the process id in the product name gives each test process an
// uninstall entry of its own.
Config product_config(Scope scope) {
    Config config;
    config.product = "VelnTest Product " + std::to_string(GetCurrentProcessId());
    config.scope = scope;
    return config;
}

TEST(UninstallEntry, ReadsLocationAndVersionIndependently) {
    for (const Scope scope : {Scope::User, Scope::Machine}) {
        const Config config = product_config(scope);
        const Hive hive = hive_for(scope);
        // The uninstall key is the same Uninstall subkey plus product name for both scopes;
        // hive_for chooses the hive.
        const std::string key = uninstall_key(config);
        EXPECT_EQ(key, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + config.product);

        // No entry at all.
        ExistingInstall none = read_install(config);
        EXPECT_EQ(none.location, std::nullopt);
        EXPECT_EQ(none.version, std::nullopt);

        // read_install reads both values from that key once they are written as strings.
        ASSERT_TRUE(write_registry_value(hive, key, "InstallLocation", {RegData::String{"C:\\Tools\\Tool"}}));
        ASSERT_TRUE(write_registry_value(hive, key, "DisplayVersion", {RegData::String{"1.4.0"}}));
        ExistingInstall both = read_install(config);
        EXPECT_EQ(both.location, std::filesystem::path(L"C:\\Tools\\Tool"));
        EXPECT_EQ(both.version, "1.4.0");

        // A location stored as a number does not count; the version still does.
        ASSERT_TRUE(write_registry_value(hive, key, "InstallLocation", {RegData::Dword{5}}));
        ExistingInstall version_only = read_install(config);
        EXPECT_EQ(version_only.location, std::nullopt);
        EXPECT_EQ(version_only.version, "1.4.0");

        ASSERT_TRUE(write_registry_value(hive, key + "\\Sub", "x", {RegData::Dword{1}}));
        // The subkey makes sure the whole entry is removed, not just its values; RegOpenKeyExW
        // then finds no key.
        delete_uninstall_entry(config);
        HKEY opened = nullptr;
        EXPECT_EQ(RegOpenKeyExW(hive == Hive::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, widen(key).c_str(),
                                0, KEY_READ, &opened),
                  ERROR_FILE_NOT_FOUND);
        // A missing entry is deleted without complaint.
        delete_uninstall_entry(config);
    }
}

}  // namespace
}  // namespace veln
