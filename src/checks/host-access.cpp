/*
 * Checks, under the environment section, that CLASSPATH holds the base product's kestrin20.jar and
 * holds no entry naming wendix20. The archive's full path is built from context.baseDir when that
 * is set.
 */
#include "checks/check-id.h"
#include "checks/checks.h"
#include "platform/ascii.h"
#include "report/report.h"

using report::endLine;
using report::say;

void checkHostAccess(CheckContext& context) {
    report::section(context, SectionId::environment, "Checking the environment variables.\n\n");
    // Without the base product's folder, any entry that names the archive passes.
    std::string path = context.baseDir.empty() ? std::string("kestrin20.jar")
                                               : context.baseDir + "\\lib\\kestrin20.jar";
    // For a baseDir of C:\Kestrin this seeks c:\kestrin\lib\kestrin20.jar, while the fact above
    // keeps the original case.
    std::string jar = lowerAscii(path);
    report::check(context, CheckId::environmentKestrin20);
    report::fact(context, "variable", "CLASSPATH");
    report::fact(context, "path", path);
    if (pathListContains(context.classPathValue, jar)) {
        say(context, "  CLASSPATH contains ");
        say(context, jar);
        say(context, "     OK\n");
    } else {
        report::problem(context);
        say(context, "  CLASSPATH does NOT contain ");
        say(context, jar);
        say(context, "\n");
        say(context, "  Note: Jar file kestrin20.jar is needed for Sovamo development.\n\n");
    }
    report::check(context, CheckId::environmentWendix20);
    report::fact(context, "variable", "CLASSPATH");
    // Any entry naming wendix20 is a problem; its absence adds nothing but the closing line.
    if (pathListContains(context.classPathValue, "wendix20")) {
        say(context, "  CLASSPATH has an old version of SOV called \"wendix20\".\n");
        report::problem(context);
    }
    endLine(context);
}
