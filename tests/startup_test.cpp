// Start-up failures without a display: exit code 1, silent or not.
#include <gtest/gtest.h>

#include <cstdlib>

#include "run_stub.hpp"

namespace veln {
namespace {

using namespace std::chrono_literals;

TEST(Startup, StubWithoutPayloadEndsWithExitCode1) {
    const std::filesystem::path stub = std::filesystem::path(std::getenv("VELN_INSTALLERS")) / "nopayload.exe";
    // Without a display the failure box returns at once, so both end by themselves.
    for (const wchar_t* arguments : {L"--silent", L"", L"--uninstall --silent"}) {
        test::Child child;
        ASSERT_TRUE(test::start(child, stub, arguments));
        EXPECT_EQ(child.exit_code(60s), 1u);
    }
}

}  // namespace
}  // namespace veln
