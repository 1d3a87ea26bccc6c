#include "app/run.h"

#include "checks/checks.h"
#include "platform/ascii.h"
#include "platform/platform.h"
#include "report/report.h"
#include "sys/queries.h"
#include "version.h"

#include <cstdio>
#include <new>

using report::endLine;
using report::print;

namespace {

using SectionCheck = void (*)(CheckContext&);

// Later sections read what earlier ones recorded, so the order is fixed.
const SectionCheck sections[] = {
    checkBaseProduct, checkPackages, checkJavaKit,    checkNetharbor,
    checkJavaIde,     checkGateway,  checkHostAccess,
};

void printBanner() {
    print("-------------------------------------------------------------------------------\n");
    print("  Veltrane Marrowind Tollan and Parrow Application Adapter \n"
          "  Install Checker version " PREREQ_VERSION ", compiled Feb 12 1999\n");
    print("-------------------------------------------------------------------------------\n\n");
}

void printHelp() {
    print("  Command line options \n"
          "    -h or -? display this text\n"
          "    -f       fix as many problems as possible\n"
          "    -b       do not pause at the end\n\n"
          "    -d       show debug dump\n"
          "    -j       write the report as one JSON document\n\n"
          "  Run with no options to report problems, but not fix them.\n");
}

void snapshotEnvironment(CheckContext& context) {
    std::string* values[] = {&context.classPathValue, &context.pathValue, &context.includeValue,
                             &context.libValue};
    const char* names[] = {"CLASSPATH", "PATH", "INCLUDE", "LIB"};
    for (int i = 0; i < 4; ++i)
        *values[i] = resolveEnvironmentVariable(names[i], context.diagnosticLog);
    for (std::string* value : values)
        *value = lowerAscii(*value);
}

void printDebugDump(CheckContext& context) {
    report::debugHeading(context);
    print(context.diagnosticLog);
    print("CLASSPATH = ");
    print(context.classPathValue);
    endLine();
    endLine();
    print("PATH = ");
    print(context.pathValue);
    endLine();
    endLine();
}

void waitForEnter() {
    print("Press Enter to continue...");
    report::flush();
    std::getchar();
}

// Everything on standard output, from the banner to the closing prompt, or the JSON
// document; the exit status.
int writeReport(CheckContext& context, const std::vector<std::string_view>& unknownOptions) {
    const RunOptions& options = context.options;
    report::startReport(context);
    bool json = report::jsonView();
    if (!json) {
        printBanner();
        for (std::string_view option : unknownOptions) {
            print("  Unknown command line option: ");
            print(option);
            endLine();
        }
    }
    if (options.showHelp) {
        printHelp();
        report::flush();
        return 0;
    }
    checkWorkstation(context);
    if (!json)
        printSummary(context);
    if (options.debugDump)
        printDebugDump(context);
    if (json && !report::writeDocument(context, unknownOptions)) {
        std::fprintf(stderr, "prereq: the JSON document came out malformed\n");
        return 255;
    }
    if (!json && !options.noPause)
        waitForEnter();
    return exitStatus(context);
}

int runChecked(int argc, char** argv) {
    CheckContext context;
    std::vector<std::string_view> unknownOptions = parseOptions(argc, argv, context.options);
    // Help needs nothing of the system, so it is shown whatever the environment holds.
    if (!context.options.showHelp) {
        std::string error;
        if (!platform::start(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 255;
        }
    }
    int status = writeReport(context, unknownOptions);
    std::string error;
    if (!report::finish(error)) {
        // The report is lost, but what -f repaired stays repaired.
        std::fprintf(stderr, "prereq: cannot write the report to standard output: %s\n",
                     error.c_str());
        return 255;
    }
    return status;
}

} // namespace

void checkWorkstation(CheckContext& context) {
    snapshotEnvironment(context);
    for (SectionCheck check : sections)
        check(context);
}

int runChecker(int argc, char** argv) {
    // Whatever an input holds, running out of memory ends the run with one line, never abort().
    try {
        return runChecked(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "prereq: out of memory\n");
        return 255;
    }
}
