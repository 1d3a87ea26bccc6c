/*
 * Checks parseOptions against a table: each row's arguments follow a program name, and the flags
 * set and the arguments returned unknown must match the row. By the rows, the character after the
 * first decides, in either case and whatever the first is ("xf" fixes, "-fb" only fixes). An
 * argument shorter than two characters is unknown, and "--" is unknown without ending the options.
 * Of -j and -x, the one given last wins.
 */
#include "app/run.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct OptionCase {
    std::vector<std::string> arguments;
    RunOptions expected;
    std::vector<std::string> unknown;
};

// An argument prints in brackets, so an empty one shows as [].
void PrintTo(const OptionCase& c, std::ostream* out) {
    for (const std::string& argument : c.arguments)
        *out << '[' << argument << ']';
}

class ParseOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(ParseOptions, SetsFlagsAndReturnsUnknownArguments) {
    const OptionCase& c = GetParam();
    std::vector<char*> argv = {const_cast<char*>("prereq")};
    // A copy is needed because argv wants writable char pointers and the row is const; the copy is
    // not resized afterwards, so the pointers stay valid while parseOptions runs.
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    RunOptions options;
    auto unknown = parseOptions(static_cast<int>(argv.size()), argv.data(), options);
    // Unknown arguments are compared as strings, in the order given.
    EXPECT_EQ(std::vector<std::string>(unknown.begin(), unknown.end()), c.unknown);
    // Rows with four values leave json and junit at RunOptions' defaults, which the parse must
    // match.
    EXPECT_EQ(options.fixProblems, c.expected.fixProblems);
    EXPECT_EQ(options.debugDump, c.expected.debugDump);
    EXPECT_EQ(options.noPause, c.expected.noPause);
    EXPECT_EQ(options.showHelp, c.expected.showHelp);
    EXPECT_EQ(options.json, c.expected.json);
    EXPECT_EQ(options.junit, c.expected.junit);
}

// Fields: fixProblems, debugDump, noPause, showHelp, json, junit.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseOptions,
    testing::Values(OptionCase{{}, {false, false, false, false}, {}},
                    OptionCase{{"-f"}, {true, false, false, false}, {}},
                    OptionCase{{"/F"}, {true, false, false, false}, {}},
                    OptionCase{{"xf"}, {true, false, false, false}, {}},
                    OptionCase{{"-fix"}, {true, false, false, false}, {}},
                    OptionCase{{"-fb"}, {true, false, false, false}, {}},
                    OptionCase{{"-bogus"}, {false, false, true, false}, {}},
                    OptionCase{{"-D", "-d"}, {false, true, false, false}, {}},
                    OptionCase{{"-?"}, {false, false, false, true}, {}},
                    OptionCase{{"-H"}, {false, false, false, true}, {}},
                    OptionCase{{"-z", "-h"}, {false, false, false, true}, {"-z"}},
                    OptionCase{{"x", ""}, {false, false, false, false}, {"x", ""}},
                    OptionCase{{"-b", "--", "-f"}, {true, false, true, false}, {"--"}},
                    OptionCase{{"-j"}, {false, false, false, false, true}, {}},
                    OptionCase{{"/J", "-f"}, {true, false, false, false, true}, {}},
                    OptionCase{{"-json", "-h"}, {false, false, false, true, true}, {}},
                    // Of the two documents, the one asked for last.
                    OptionCase{{"-x"}, {false, false, false, false, false, true}, {}},
                    OptionCase{{"-j", "/X"}, {false, false, false, false, false, true}, {}},
                    OptionCase{{"-xml", "-j"}, {false, false, false, false, true, false}, {}}));

} // namespace
