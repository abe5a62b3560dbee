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
    // The uninstall entry's key compares without letter case, and so does the lock.
    EXPECT_EQ(name_of(product("TOOL")), user);
    EXPECT_EQ(name_of(product("\xC3\x89t\xC3\xA9")), name_of(product("\xC3\xA9T\xC3\x89")));
    EXPECT_NE(name_of(product("Tool 2")), user);
    // However long the product's name, the mutex's name stays short.
    EXPECT_EQ(name_of(product(std::string(5000, 'x'))).size(), user.size());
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
    const auto waited = ProductLock::wait(config);
    ASSERT_TRUE(waited) << waited.error().display();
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
    const auto taken = ProductLock::try_take(config);
    ASSERT_TRUE(taken) << taken.error().display();
    EXPECT_TRUE(*taken);
}

}  // namespace
}  // namespace veln
