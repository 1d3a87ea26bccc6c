// The text view: the console report, each line printed as it is said.
#include "platform/platform.h"
#include "report/report.h"
#include "report/view.h"
#include "version.h"

#include <cstdio>

namespace report {

namespace {

void printBanner(Console& out) {
    out.print("-------------------------------------------------------------------------------\n");
    out.print("  Veltrane Marrowind Tollan and Parrow Application Adapter \n"
              "  Install Checker version " PREREQ_VERSION ", compiled Feb 12 1999\n");
    out.print(
        "-------------------------------------------------------------------------------\n\n");
}

void printHelp(Console& out) {
    out.print("  Command line options \n"
              "    -h or -? display this text\n"
              "    -f       fix as many problems as possible\n"
              "    -b       do not pause at the end\n\n"
              "    -d       show debug dump\n"
              "    -j       write the report as one JSON document\n"
              "    -x       write the report as one JUnit XML document\n\n"
              "  Run with no options to report problems, but not fix them.\n");
}

} // namespace

// The tally and the fixable count are computed from the records at the time of the call, so a
// check revised after its outcome was set is counted with its revised outcome.
void printSummary(Console& out, const CheckContext& context) {
    const ProblemTally tally = tallyOf(context.record);
    const int fixable = fixableCount(context.record);
    out.print("-------------------------------------------------------------------------------\n");
    out.print("  Tollan and Parrow Application Adapter Install Checker Results Summary\n");
    out.print(
        "-------------------------------------------------------------------------------\n\n");
    // Zero in every category gives the single line; otherwise all five categories are listed,
    // zeros included, each line flushed as it ends.
    if (tally.qixRuntime == 0 && tally.qixDevelopment == 0 && tally.lumCommunication == 0 &&
        tally.sovCommunication == 0 && tally.appcCommunication == 0) {
        out.print("NO PROBLEMS FOUND.\n");
    } else {
        const struct {
            const char* label;
            int count;
        } lines[] = {
            {"  Problems specific to QIX Runtime           ", tally.qixRuntime},
            {"  Problems specific to QIX Development       ", tally.qixDevelopment},
            {"  Problems specific to LUM communication     ", tally.lumCommunication},
            {"  Problems specific to SOV communication     ", tally.sovCommunication},
            {"  Problems specific to APPC communication    ", tally.appcCommunication},
        };
        for (const auto& line : lines) {
            out.print(line.label);
            out.print(line.count);
            out.endLine();
        }
    }
    // The hint is left out when fixing was already asked for, or when no problem is fixable.
    if (!context.options.fixProblems && fixable != 0) {
        out.print("\nRun the program again with option -f to try to fix ");
        out.print(fixable);
        out.print(" of the problems.\n");
    }
    out.endLine();
}

void TextView::started(const CheckContext&) {
    printBanner(out);
    // Unknown options are reported right after the banner, before anything the checks say.
    for (std::string_view option : unknownOptions) {
        out.print("  Unknown command line option: ");
        out.print(option);
        out.endLine();
    }
    // The help is flushed at once instead of waiting for the next line end.
    if (options.showHelp) {
        printHelp(out);
        out.flush();
    }
}

void TextView::sectionBegun(const SectionRecord& section) {
    // The heading is flushed before the pause, so it is on screen during the 211 ms wait; -b skips
    // the wait.
    out.print(section.heading);
    out.flush();
    if (!options.noPause)
        platform::sleepMilliseconds(211);
}

// Only this heading comes from the text view; the debug words themselves arrive through said.
void TextView::debugBegun() {
    out.print("===============================================================\n");
    out.print("DEBUG OUTPUT\n\n");
}

// The summary is printed when the checks end, so it comes before any debug dump.
void TextView::checksEnded(const CheckContext& context) {
    printSummary(out, context);
}

void TextView::ended(const CheckContext&) {
    // With -b the run ends without waiting; otherwise getchar blocks until a character, normally
    // the line feed of Enter, is read from standard input.
    if (options.noPause)
        return;
    out.print("Press Enter to continue...");
    out.flush();
    std::getchar();
}

} // namespace report
