#include "install/product.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include "base/utf.hpp"
#include "install/processes.hpp"
#include "testing/files.hpp"
#include "testing/processes.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;

// An install folder with the probe as its program in a subfolder; started
// without arguments, the probe writes its current folder to started.txt.
class ProductTest : public ::testing::Test {
protected:
    test::TempFolder temp;
    const fs::path folder = temp / "Tool Box";
    const fs::path program = L"bin\\tool.exe";
    const fs::path report = folder / "bin" / "started.txt";

    void SetUp() override {
        fs::create_directories(folder / "bin");
        fs::copy_file(test::probe_exe(), folder / program);
    }
    std::string started_in() {
        if (!test::wait_until([&] { return !test::read_file(report).empty(); })) return "(not started)";
        return test::read_file(report);
    }
};

TEST_F(ProductTest, StartsInTheFolderAndReturnsAtOnce) {
    // The probe never ends by itself, so a start that waited would hang here.
    const auto started = start_program(folder, program);
    ASSERT_TRUE(started) << started.error().display();
    EXPECT_EQ(path_key(path_from_utf8(started_in())), path_key(folder));
}

TEST_F(ProductTest, MissingProgramGivesTheStartError) {
    const auto started = start_program(folder, L"bin\\absent.exe");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().os_code, ERROR_FILE_NOT_FOUND);
}

TEST_F(ProductTest, RestartStartsAPerUserProduct) {
    Config config;
    config.scope = Scope::User;
    config.main_exe = program;
    restart_product(config, folder);
    EXPECT_EQ(path_key(path_from_utf8(started_in())), path_key(folder));
}

}  // namespace
}  // namespace veln
