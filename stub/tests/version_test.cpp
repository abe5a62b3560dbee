/*
 * Checks the version helpers. version_part reads one piece as an unsigned decimal and gives 0 for
 * empty text, any non-digit, any sign but one leading plus, or a value above 2^64−1. version_parts
 * splits at every dot. is_not_newer compares the pieces position by position.
 */
#include "install/version.hpp"

#include <gtest/gtest.h>

namespace veln {
namespace {

TEST(VersionPart, ReadsDecimalsAndGivesZeroForAnythingElse) {
    struct Case {
        std::string_view piece;
        std::uint64_t value;
    };
    // At the limit, 18446744073709551615 is the largest uint64_t and reads whole, while one more
    // gives 0 rather than wrapping.
    const Case cases[] = {
        {"0", 0},
        {"7", 7},
        {"007", 7},
        {"+3", 3},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", 0},
        {"99999999999999999999", 0},
        {"", 0},
        {"+", 0},
        {"++1", 0},
        {"-1", 0},
        {" 1", 0},
        {"1 ", 0},
        {"0-beta", 0},
        {"1a", 0},
        {"abc", 0},
        {"\xD9\xA1", 0},  // an Arabic-Indic digit is no ASCII digit
    };
    // The brackets in the message show any leading or trailing space of a failing piece.
    for (const Case& c : cases) EXPECT_EQ(version_part(c.piece), c.value) << "[" << c.piece << "]";
}

TEST(VersionParts, SplitsAtEveryDot) {
    using Parts = std::vector<std::uint64_t>;
    EXPECT_EQ(version_parts("1.2.3"), (Parts{1, 2, 3}));
    EXPECT_EQ(version_parts("1..2"), (Parts{1, 0, 2}));
    EXPECT_EQ(version_parts(""), (Parts{0}));
    // A piece with a suffix counts as 0, so 1.0-beta reads as 1 then 0.
    EXPECT_EQ(version_parts("1.0-beta"), (Parts{1, 0}));
    EXPECT_EQ(version_parts(".5."), (Parts{0, 5, 0}));
}

TEST(IsNotNewer, ComparesPositionByPosition) {
    struct Case {
        std::optional<std::string_view> installed;
        std::string_view version;
        bool not_newer;
    };
    // Missing pieces count as zero, so 2.0 and 2.0.0 tie. Pieces compare as numbers, so 1.10 beats
    // 1.9. An overflowing piece reads 0, so 1 is newer.
    const Case cases[] = {
        {std::nullopt, "1.0", false},
        {"2.0", "2.0.0", true},
        {"2.0.0", "2.0", true},
        {"2.0", "2.0.1", false},
        {"1.4.0", "1.4", true},
        {"1.9", "1.10", false},
        {"1.10", "1.9", true},
        {"1.0-beta", "1.0", true},
        {"abc", "0.0.1", false},
        {"abc", "0", true},
        {"3", "2.99.99", true},
        {"", "", true},
        {"18446744073709551616", "1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_not_newer(c.installed, c.version), c.not_newer)
            << (c.installed ? *c.installed : "none") << " vs " << c.version;
}

}  // namespace
}  // namespace veln
