/*
 * Prints the results summary from the tally and fixable count already stored in the context,
 * through the report namespace's print and endLine, and derives the exit status from that same
 * tally.
 */
#include "report/context.h"
#include "report/output.h"

using report::endLine;
using report::print;

void printSummary(const CheckContext& context) {
    const ProblemTally& tally = context.tally;
    print("-------------------------------------------------------------------------------\n");
    print("  Tollan and Parrow Application Adapter Install Checker Results Summary\n");
    print("-------------------------------------------------------------------------------\n\n");
    // All five counts must be zero for the single line; otherwise every category is listed, zeros
    // included, each line ended and flushed.
    if (tally.qixRuntime == 0 && tally.qixDevelopment == 0 && tally.lumCommunication == 0 &&
        tally.sovCommunication == 0 && tally.appcCommunication == 0) {
        print("NO PROBLEMS FOUND.\n");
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
            print(line.label);
            print(line.count);
            endLine();
        }
    }
    // The hint appears only when fixing was not asked for and some problem is fixable: a fixable
    // count of 2 prints "try to fix 2 of the problems".
    if (!context.options.fixProblems && context.fixableCount != 0) {
        print("\nRun the program again with option -f to try to fix ");
        print(context.fixableCount);
        print(" of the problems.\n");
    }
    endLine();
}

int exitStatus(const CheckContext& context) {
    return context.tally.qixRuntime + context.tally.qixDevelopment;
}
