// The stub's resources as Windows reads them: version block, icon group, manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf.hpp"

namespace veln {
namespace {

std::filesystem::path stub() { return std::filesystem::path(std::getenv("VELN_INSTALLERS")) / "nopayload.exe"; }

TEST(Resources, VersionBlockNamesTheStub) {
    const DWORD size = GetFileVersionInfoSizeW(stub().c_str(), nullptr);
    ASSERT_NE(size, 0u);
    std::vector<std::byte> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(stub().c_str(), 0, size, block.data()));
    const struct {
        const wchar_t* key;
        const char* want;
    } cases[] = {
        {L"ProductName", "Veln Setup"}, {L"FileDescription", "Veln Setup"}, {L"CompanyName", "veln-setup"},
        {L"FileVersion", "0.2.0"},      {L"ProductVersion", "0.2.0"},
    };
    for (const auto& c : cases) {
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + c.key;
        wchar_t* value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) << c.want;
        EXPECT_EQ(utf8_lossy(value), c.want);
    }
}

TEST(Resources, IconGroupAndManifest) {
    HMODULE module = LoadLibraryExW(stub().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14)), nullptr) << "icon group";

    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "manifest";
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    const std::string manifest(data, SizeofResource(module, found));
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
    // No requested execution level: the stub runs with its caller's rights.
    EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string::npos);
    FreeLibrary(module);
}

}  // namespace
}  // namespace veln
