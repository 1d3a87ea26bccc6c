#include "platform/ascii.h"
#include "report/context.h"
#include "report/view.h"

#include <gtest/gtest.h>

namespace {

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
    EXPECT_EQ(lowerAscii("C:\\JDK1.1.6\\Lib \xC4\xE4"), "c:\\jdk1.1.6\\lib \xC4\xE4");
}

std::string summaryOf(const ProblemTally& tally, bool fix, int fixable) {
    CheckContext context;
    context.tally = tally;
    context.options.fixProblems = fix;
    context.fixableCount = fixable;
    report::Console console;
    testing::internal::CaptureStdout();
    report::printSummary(console, context);
    return testing::internal::GetCapturedStdout();
}

const std::string heading =
    "-------------------------------------------------------------------------------\n"
    "  Tollan and Parrow Application Adapter Install Checker Results Summary\n"
    "-------------------------------------------------------------------------------\n\n";

TEST(Summary, NoProblems) {
    EXPECT_EQ(summaryOf({}, false, 0), heading + "NO PROBLEMS FOUND.\n\n");
}

TEST(Summary, ShowsAllFiveCountsWhenAnyIsSet) {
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
    EXPECT_EQ(summaryOf({0, 3, 0, 0, 0}, false, 3),
              heading + counts +
                  "\nRun the program again with option -f to try to fix 3 of the problems.\n\n");
    EXPECT_EQ(summaryOf({0, 3, 0, 0, 0}, true, 3), heading + counts + "\n");
}

TEST(ExitStatus, CountsOnlyTheAdapterCategories) {
    CheckContext context;
    context.tally = {1, 2, 4, 8, 16};
    EXPECT_EQ(exitStatus(context), 3);
    context.tally = {0, 0, 4, 8, 16};
    EXPECT_EQ(exitStatus(context), 0);
}

} // namespace
