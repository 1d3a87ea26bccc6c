#include "checks/checks.h"
#include "platform/ascii.h"
#include "report/report.h"

using report::endLine;
using report::print;

void checkHostAccess(CheckContext& context) {
    report::section(SectionId::environment, "Checking the environment variables.\n\n");
    std::string jar =
        lowerAscii(context.baseDir.empty() ? std::string("kestrin20.jar")
                                           : context.baseDir + "\\lib\\kestrin20.jar");
    report::check(CheckId::environmentKestrin20);
    if (pathListContains(context.classPathValue, jar)) {
        print("  CLASSPATH contains ");
        print(jar);
        print("     OK\n");
    } else {
        report::problem(context.tally);
        print("  CLASSPATH does NOT contain ");
        print(jar);
        print("\n");
        print("  Note: Jar file kestrin20.jar is needed for Sovamo development.\n\n");
    }
    report::check(CheckId::environmentWendix20);
    if (pathListContains(context.classPathValue, "wendix20")) {
        print("  CLASSPATH has an old version of SOV called \"wendix20\".\n");
        report::problem(context.tally);
    }
    endLine();
}
