/*
 * Checks how arg<T> reads a typed value from a command's JSON arguments, and the exact rejection
 * text it gives for a missing key or a wrong type or range. It also checks that a Resolver built
 * over Once<Settlement> settles only once. One shared Json object feeds both the accepting test
 * and a parameterised table of refusals. Page records each settlement under a mutex, so the
 * resolver tests can count what arrived after copies, drops and racing threads.
 */
#include "shell/command.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veln::shell {
namespace {

// One value of each JSON kind under its own key, including 300 (beyond uint8_t) and -1, so each
// case can aim at one conversion.
const Json args = Json::parse(R"({"line": "yes", "flag": true, "count": 3, "big": 300, "minus": -1,
                                   "ratio": 1.5, "nothing": null})");

TEST(ShellArg, TakesPresentArgumentsOfTheirType) {
    EXPECT_EQ(arg<std::string>(args, "line"), "yes");
    EXPECT_EQ(arg<bool>(args, "flag"), true);
    EXPECT_EQ(arg<int>(args, "minus"), -1);
    EXPECT_EQ(arg<std::uint8_t>(args, "count"), 3);
    EXPECT_EQ(arg<double>(args, "ratio"), 1.5);
    // An integer value is accepted where a double is asked for: count, 3, comes back as 3.0.
    EXPECT_EQ(arg<double>(args, "count"), 3.0);
    // Asking for Json takes the value as it stands, so an explicit null is a value and not a
    // missing argument.
    EXPECT_EQ(arg<Json>(args, "nothing"), Json(nullptr));
}

// One refusal case: name becomes the test name, take runs arg<T> on a fixed key, and rejection is
// the exact error string expected.
struct Refused {
    const char* name;
    std::expected<void, Json> (*take)(const Json&);
    const char* rejection;
};

// Keeps only the error from arg<T>, so lambdas for any T convert to the one function-pointer type
// that Refused holds.
template <class T>
std::expected<void, Json> take(const Json& from, const char* key) {
    auto got = arg<T>(from, key);
    if (!got) return std::unexpected(got.error());
    return {};
}

class ShellArgRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(ShellArgRefused, GivesTheFrameworkRejection) {
    const auto got = GetParam().take(args);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), Json(GetParam().rejection));
}

// The final lambda names each instance from the row's name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Shell, ShellArgRefused,
    ::testing::Values(
        Refused{"missing", [](const Json& a) { return take<std::string>(a, "url"); }, "missing argument `url`"},
        Refused{"number_for_text", [](const Json& a) { return take<std::string>(a, "count"); },
                "argument `count` must be a string"},
        Refused{"null_for_text", [](const Json& a) { return take<std::string>(a, "nothing"); },
                "argument `nothing` must be a string"},
        Refused{"text_for_flag", [](const Json& a) { return take<bool>(a, "line"); },
                "argument `line` must be a boolean"},
        Refused{"fraction_for_integer", [](const Json& a) { return take<int>(a, "ratio"); },
                "argument `ratio` must be an integer in range"},
        Refused{"out_of_range", [](const Json& a) { return take<std::uint8_t>(a, "big"); },
                "argument `big` must be an integer in range"},
        Refused{"negative_for_unsigned", [](const Json& a) { return take<unsigned>(a, "minus"); },
                "argument `minus` must be an integer in range"},
        Refused{"text_for_number", [](const Json& a) { return take<double>(a, "line"); },
                "argument `line` must be a number"},
        // The page's arguments are not an object at all.
        Refused{"not_an_object", [](const Json&) { return take<std::string>(Json::array({"yes"}), "line"); },
                "missing argument `line`"}),
    [](const auto& instance) { return instance.param.name; });

// Records every settlement that reaches the page.
struct Page {
    std::mutex mutex;
    std::vector<Settlement> got;

    // The first lambda appends each settlement to got. The second builds the rejection that the
    // dropped-unsettled test sees arriving when the last copy goes.
    Resolver resolver() {
        return Resolver(Once<Settlement>(
            [this](Settlement s) {
                // Locked because the racing test settles from several threads at once.
                std::lock_guard lock(mutex);
                got.push_back(std::move(s));
            },
            [] { return Settlement(std::unexpected(Json(std::string(unanswered_rejection)))); }));
    }
};

TEST(ShellResolver, SettlesOnceAcrossCopies) {
    Page page;
    {
        const Resolver first = page.resolver();
        const Resolver copy = first;
        // The first settlement through any copy wins; every later resolve or reject, on either
        // copy, returns false.
        EXPECT_TRUE(copy.resolve(1));
        EXPECT_FALSE(first.reject("late"));
        EXPECT_FALSE(first.resolve(2));
        EXPECT_TRUE(first.settled());
    }
    // Checked after the block, once both copies are gone, so a settlement made on drop would show
    // here as a second entry.
    ASSERT_EQ(page.got.size(), 1u);
    EXPECT_EQ(page.got[0], Settlement(Json(1)));
}

TEST(ShellResolver, DroppedUnsettledRejectsOnceTheLastCopyGoes) {
    Page page;
    {
        std::optional<Resolver> kept;
        {
            const Resolver first = page.resolver();
            kept = first;
        }
        // kept still holds a copy, so dropping first alone must not settle.
        EXPECT_TRUE(page.got.empty());
    }
    ASSERT_EQ(page.got.size(), 1u);
    EXPECT_EQ(page.got[0], Settlement(std::unexpected(Json("the command ended without an answer"))));
}

TEST(ShellResolver, RacingSettlersProduceOneSettlement) {
    Page page;
    {
        const Resolver resolver = page.resolver();
        std::vector<std::jthread> racers;
        // Each thread captures its own copy. The jthreads join before resolver is destroyed, so
        // eight resolves plus the final drop still yield one entry.
        for (int i = 0; i < 8; ++i) racers.emplace_back([resolver, i] { resolver.resolve(i); });
    }
    EXPECT_EQ(page.got.size(), 1u);
}

}  // namespace
}  // namespace veln::shell
