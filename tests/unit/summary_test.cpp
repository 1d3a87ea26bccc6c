/*
 * Tests the helpers and the results summary that report code builds from a run's records.
 * `runWith` fills one section with problem checks in counts that a `ProblemTally` gives, plus
 * three checks that must not count. `summaryOf` sets the fix option on that run and captures what
 * `printSummary` writes to standard output. The summary tests compare that output byte for byte,
 * and the exit-status test passes the same runs to `exitStatus`.
 */
#include "checks/check-id.h"
#include "platform/ascii.h"
#include "report/context.h"
#include "report/report.h"
#include "report/view.h"

#include <gtest/gtest.h>
#include <utility>

namespace {

// The match is a case-sensitive substring search, not a test of whole entries: "c:\\" matches
// although no entry equals it, and an empty needle never matches.
TEST(PathListContains, IsAPlainSubstringTest) {
    EXPECT_TRUE(pathListContains("c:\\a;c:\\b", "c:\\b"));
    EXPECT_TRUE(pathListContains("c:\\a;c:\\b", "c:\\a"));
    EXPECT_TRUE(pathListContains("c:\\a;c:\\b", "c:\\"));
    EXPECT_FALSE(pathListContains("c:\\a;c:\\b", "c:\\c"));
    EXPECT_FALSE(pathListContains("c:\\a;c:\\b", ""));
    EXPECT_FALSE(pathListContains("c:\\a;c:\\b", "C:\\A"));
    EXPECT_FALSE(pathListContains("", ""));
}

TEST(LowerAscii, ChangesOnlyAsciiLetters) {
    // Only A-Z change; digits, punctuation and bytes above 0x7F come out as they went in.
    EXPECT_EQ(lowerAscii("C:\\JDK1.1.6\\Lib \xC4\xE4"), "c:\\jdk1.1.6\\lib \xC4\xE4");
}

// A run whose records hold as many problems of each category as `tally` gives, the first
// `fixable` of them fixable.
CheckContext runWith(const ProblemTally& tally, int fixable = 0) {
    CheckContext context;
    // Each pair ties one tally field to a check id that stands for its category; the summary
    // places a problem by the category of its check.
    const std::pair<CheckId, int> problems[] = {
        {CheckId::jdkVersion, tally.qixRuntime},
        {CheckId::jdkLib, tally.qixDevelopment},
        {CheckId::gatewayConfigServers, tally.lumCommunication},
        {CheckId::environmentWendix20, tally.sovCommunication},
        {CheckId::netharborVersion, tally.appcCommunication},
    };
    // Every check goes into a single jdk section, whatever category its id belongs to.
    report::SectionRecord section{SectionId::jdk, "", {}, {}};
    // `fixable` counts down across all categories in this order; with fixable 3 and tally
    // {0,3,0,0,0}, the three jdkLib problems take 3, 2 and 1, so all three are fixable.
    for (auto [id, count] : problems)
        for (int i = 0; i < count; ++i)
            section.checks.push_back({id, report::Outcome::problem, fixable-- > 0, {}, {}});
    // A note, a repaired check and one that is sound count nowhere.
    section.checks.push_back({CheckId::jdkNote, report::Outcome::info, false, {}, {}});
    section.checks.push_back({CheckId::jdkPath, report::Outcome::repaired, false, {}, {}});
    section.checks.push_back({CheckId::jdkInclude, report::Outcome::ok, false, {}, {}});
    context.record.sections.push_back(section);
    return context;
}

std::string summaryOf(const ProblemTally& tally, bool fix, int fixable) {
    CheckContext context = runWith(tally, fixable);
    // Set after `runWith`, because that function leaves the options at their defaults.
    context.options.fixProblems = fix;
    report::Console console;
    // Capturing must begin before printSummary writes, since the console prints to stdout.
    testing::internal::CaptureStdout();
    report::printSummary(console, context);
    return testing::internal::GetCapturedStdout();
}

const std::string heading =
    "-------------------------------------------------------------------------------\n"
    "  Tollan and Parrow Application Adapter Install Checker Results Summary\n"
    "-------------------------------------------------------------------------------\n\n";

TEST(Summary, NoProblems) {
    // An empty tally leaves only the heading and one line.
    EXPECT_EQ(summaryOf({}, false, 0), heading + "NO PROBLEMS FOUND.\n\n");
}

TEST(Summary, ShowsAllFiveCountsWhenAnyIsSet) {
    // A single nonzero count is enough to print all five lines, zeros included.
    EXPECT_EQ(summaryOf({0, 0, 0, 2, 0}, false, 0),
              heading + "  Problems specific to QIX Runtime           0\n"
                        "  Problems specific to QIX Development       0\n"
                        "  Problems specific to LUM communication     0\n"
                        "  Problems specific to SOV communication     2\n"
                        "  Problems specific to APPC communication    0\n\n");
}

TEST(Summary, RepairHintOnlyWithoutFixMode) {
    const std::string counts = "  Problems specific to QIX Runtime           0\n"
                               "  Problems specific to QIX Development       3\n"
                               "  Problems specific to LUM communication     0\n"
                               "  Problems specific to SOV communication     0\n"
                               "  Problems specific to APPC communication    0\n";
    // The hint's number is the fixable count, shown only when fix mode is off.
    EXPECT_EQ(summaryOf({0, 3, 0, 0, 0}, false, 3),
              heading + counts +
                  "\nRun the program again with option -f to try to fix 3 of the problems.\n\n");
    // In fix mode only the blank line follows the counts.
    EXPECT_EQ(summaryOf({0, 3, 0, 0, 0}, true, 3), heading + counts + "\n");
}

TEST(ExitStatus, CountsOnlyTheAdapterCategories) {
    // Each category carries a distinct power of two, so the 3 can come only from the first two
    // categories, 1 + 2; the second case, with 28 problems in the other three, gives 0.
    EXPECT_EQ(exitStatus(runWith({1, 2, 4, 8, 16})), 3);
    EXPECT_EQ(exitStatus(runWith({0, 0, 4, 8, 16})), 0);
}

} // namespace
