#include "install/product_lock.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace veln {
namespace {

Config product(std::string name, Scope scope = Scope::User) {
    Config config;
    config.product = std::move(name);
    config.scope = scope;
    return config;
}

std::wstring name_of(const Config& config) {
    const auto name = product_lock_name(config);
    EXPECT_TRUE(name) << name.error().display();
    return name.value_or(L"");
}

TEST(ProductLock, OneNamePerProductAndScope) {
    const std::wstring machine = name_of(product("Tool", Scope::Machine));
    EXPECT_TRUE(machine.starts_with(L"Global\\veln-setup-machine-")) << machine;
    const std::wstring user = name_of(product("Tool"));
    EXPECT_TRUE(user.starts_with(L"Global\\veln-setup-user-S-1-")) << user;
    EXPECT_NE(name_of(product("Tool 2")), user);
    // The name Setups of the product built before take for an ASCII name.
    EXPECT_TRUE(user.ends_with(L"-2fe3f0ef38a252c7")) << user;
    // However long the product's name, the mutex's name stays short.
    EXPECT_EQ(name_of(product(std::string(5000, 'x'))).size(), user.size());
}

// The install folder and the uninstall entry's key compare names as Windows
// does, and so does the lock: names that are one there share it.
TEST(ProductLock, NamesThatAreOneForWindowsShareIt) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Tool", "TOOL", true},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},  // Été, éTÉ
        {"\xC2\xB5Scope", "\xCE\xBCScope", true},          // micro sign, Greek mu
        {"\xC5\xBF"
         "etup",
         "Setup", true},                                            // long s
        {"\xE2\x84\xAA Tool", "k Tool", false},                     // the Kelvin sign stays itself
        {"\xF0\x90\x90\xA8 Tool", "\xF0\x90\x90\x80 Tool", false},  // Deseret keeps its case
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", false},  // no simple upper case for sharp s
    };
    for (const auto& c : cases) EXPECT_EQ(name_of(product(c.a)) == name_of(product(c.b)), c.same) << c.a << " " << c.b;
}

// The mutex belongs to a thread, so a second run is played by another one.
TEST(ProductLock, ASecondRunFindsTheProductBusyOrWaits) {
    const Config config = product("VelnTest Lock " + std::to_string(GetCurrentProcessId()));
    std::atomic<int> stage{0};
    std::thread first([&] {
        auto lock = ProductLock::try_take(config);
        ASSERT_TRUE(lock && *lock);
        stage = 1;
        while (stage != 2) Sleep(1);
        Sleep(200);
        stage = 3;
    });
    while (stage != 1) Sleep(1);
    const auto busy = ProductLock::try_take(config);
    ASSERT_TRUE(busy) << busy.error().display();
    EXPECT_FALSE(*busy);
    stage = 2;
    bool told = false;
    const auto waited = ProductLock::wait(config, [&] { told = true; });
    ASSERT_TRUE(waited) << waited.error().display();
    EXPECT_TRUE(*waited) << "not held by a run that started this process";
    EXPECT_TRUE(told) << "it said it waits";
    EXPECT_EQ(stage, 3) << "the wait ended only once the first run let go";
    first.join();
}

TEST(ProductLock, ARunThatEndedHoldingItLeavesItFree) {
    const Config config = product("VelnTest Abandoned " + std::to_string(GetCurrentProcessId()), Scope::Machine);
    const std::wstring name = name_of(config);
    std::thread ended([&] {
        // Taken and never let go, as by a process that is killed.
        const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
        ASSERT_NE(mutex, nullptr);
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    });
    ended.join();
    auto taken = ProductLock::try_take(config);
    ASSERT_TRUE(taken) << taken.error().display();
    EXPECT_TRUE(*taken);
    taken->reset();
    bool told = false;
    const auto free = ProductLock::wait(config, [&] { told = true; });
    ASSERT_TRUE(free && *free);
    EXPECT_FALSE(told) << "a free lock needs no wait";
}

}  // namespace
}  // namespace veln
