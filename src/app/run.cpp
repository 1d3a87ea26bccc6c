#include "app/run.h"

#include "checks/checks.h"
#include "platform/ascii.h"
#include "platform/platform.h"
#include "report/report.h"
#include "report/view.h"
#include "sys/queries.h"

#include <cstdio>
#include <new>

using report::endLine;
using report::say;

namespace {

using SectionCheck = void (*)(CheckContext&);

// Later sections read what earlier ones recorded, so the order is fixed.
const SectionCheck sections[] = {
    checkBaseProduct, checkPackages, checkJavaKit,    checkNetharbor,
    checkJavaIde,     checkGateway,  checkHostAccess,
};

void snapshotEnvironment(CheckContext& context) {
    std::string* values[] = {&context.classPathValue, &context.pathValue, &context.includeValue,
                             &context.libValue};
    const char* names[] = {"CLASSPATH", "PATH", "INCLUDE", "LIB"};
    for (int i = 0; i < 4; ++i) {
        ResolvedVariable resolved = resolveEnvironmentVariable(names[i]);
        context.diagnosticLog += resolved.logWords;
        say(context, resolved.said);
        *values[i] = lowerAscii(resolved.value);
    }
}

void sayDebugDump(CheckContext& context) {
    report::debugHeading(context);
    say(context, context.diagnosticLog);
    say(context, "CLASSPATH = ");
    say(context, context.classPathValue);
    endLine(context);
    endLine(context);
    say(context, "PATH = ");
    say(context, context.pathValue);
    endLine(context);
    endLine(context);
}

// Everything on standard output, from the banner to the closing prompt, or one document (JSON
// or JUnit XML); the exit status. The view is chosen here, and only here.
int writeReport(CheckContext& context, report::Console& console,
                const std::vector<std::string_view>& unknownOptions) {
    const RunOptions& options = context.options;
    // Help is for a person, whatever else is asked.
    bool json = options.json && !options.showHelp;
    report::TextView text(console, options, unknownOptions);
    report::JsonView document(console, unknownOptions);
    report::JunitView junit(console);
    report::View* view = &text;
    if (json)
        view = &document;
    else if (options.junit && !options.showHelp)
        view = &junit;
    context.views = {view};
    report::startReport(context);
    if (options.showHelp) {
        context.views.clear();
        return 0;
    }
    checkWorkstation(context);
    report::endChecks(context);
    if (options.debugDump)
        sayDebugDump(context);
    report::endReport(context);
    context.views.clear();
    if (json && !document.whole()) {
        std::fprintf(stderr, "prereq: the JSON document came out malformed\n");
        return 255;
    }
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
    // A document is UTF-8; the text report is in the system's code page.
    const RunOptions& options = context.options;
    report::Console console((options.json || options.junit) && !options.showHelp);
    int status = writeReport(context, console, unknownOptions);
    std::string error;
    if (!console.finish(error)) {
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
