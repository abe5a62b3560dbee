/*
 * Checks the progress events reported during an install: the text of each Phase, the compact JSON
 * of a Progress with its keys in a fixed order, how file names are escaped in it, and the callback
 * that copying_progress builds for archive extraction. Every test compares the exact dump()
 * string, so any change to key order, spacing or escaping in to_json shows up here.
 */
#include "install/progress.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

namespace veln {
namespace {

TEST(Phase, HasItsTexts) {
    EXPECT_EQ(to_text(Phase::preparing), "preparing");
    EXPECT_EQ(to_text(Phase::copying), "copying");
    EXPECT_EQ(to_text(Phase::removing), "removing");
    EXPECT_EQ(to_text(Phase::finishing), "finishing");
}

TEST(ProgressJson, IsCompactWithKeysInOrder) {
    // The last field is the largest 64-bit unsigned value, so bytesTotal must keep its full width
    // and not become a signed or floating number.
    const Progress progress{Phase::copying, "bin/tool.exe", 1, 2, 3, 18446744073709551615u};
    EXPECT_EQ(progress.to_json().dump(), R"({"phase":"copying","file":"bin/tool.exe","done":1,"total":2,"bytesDone":3,)"
                                         R"("bytesTotal":18446744073709551615})");
    // Zero counts and an empty file name still write every key, the name as an empty string.
    EXPECT_EQ((Progress{Phase::finishing, "", 0, 0, 0, 0}.to_json().dump()),
              R"({"phase":"finishing","file":"","done":0,"total":0,"bytesDone":0,"bytesTotal":0})");
}

TEST(ProgressJson, EscapesTheFileName) {
    struct Case {
        std::string_view file;
        std::string_view json;
    };
    // The NUL case is given an explicit length of 9 because a plain literal would end at its first
    // embedded NUL.
    const Case cases[] = {
        {"say \"hi\".txt", R"("say \"hi\".txt")"},
        {"back\\slash", R"("back\\slash")"},
        {std::string_view("nul\0x\x01\x1f\n\t", 9), R"("nul\u0000x\u0001\u001f\n\t")"},
        {"Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC\xF0\x9F\x98\x80/a", "\"Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC\xF0\x9F\x98\x80/a\""},
        // Malformed UTF-8 cannot make the event fail.
        {"bad\xFFname", "\"bad\xEF\xBF\xBDname\""},
    };
    for (const Case& c : cases) {
        const Progress progress{Phase::removing, c.file, 0, 0, 0, 0};
        // Only the file value changes between cases, so the rest of the expected line is fixed
        // around it.
        const std::string expected = R"({"phase":"removing","file":)" + std::string(c.json) +
                                     R"(,"done":0,"total":0,"bytesDone":0,"bytesTotal":0})";
        // Dumped strictly, as the event line is.
        EXPECT_EQ(progress.to_json().dump(), expected);
    }
}

TEST(CopyingProgress, ReportsEachFileWithTheTotalsAndStopsWhenAsked) {
    std::vector<std::string> seen;
    bool cancel = false;
    // Whatever the callback returns is the answer to whether to stop, so flipping cancel asks the
    // next call to stop.
    const ReportProgress report = [&](const Progress& p) {
        seen.push_back(p.to_json().dump());
        return cancel;
    };
    // The totals given here, 2 files and 300 bytes, are copied into every event as total and
    // bytesTotal.
    const Archive::OnFile on_file = copying_progress(report, 2, 300);
    EXPECT_TRUE(on_file("a.txt", 1, 100));
    cancel = true;
    // The second call still reports its event, then returns an interrupted error because the
    // report returned true.
    const auto stopped = on_file("b/c.txt", 2, 300);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, ErrorKind::interrupted);
    EXPECT_EQ(stopped.error().display(), "extraction cancelled");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], R"({"phase":"copying","file":"a.txt","done":1,"total":2,"bytesDone":100,"bytesTotal":300})");
    // The event is emitted before the stop.
    EXPECT_EQ(seen[1], R"({"phase":"copying","file":"b/c.txt","done":2,"total":2,"bytesDone":300,"bytesTotal":300})");
}

}  // namespace
}  // namespace veln
