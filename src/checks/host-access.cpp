#include "app/run.h"
#include "checks/checks.h"
#include "report/output.h"

using report::endLine;
using report::print;

void checkHostAccess(CheckContext& context) {
    printSectionHeading("Checking the environment variables.\n\n");
    std::string jar =
        lowerAscii(context.baseDir.empty() ? std::string("kestrin20.jar")
                                           : context.baseDir + "\\lib\\kestrin20.jar");
    if (pathListContains(context.classPathValue, jar)) {
        print("  CLASSPATH contains ");
        print(jar);
        print("     OK\n");
    } else {
        ++context.tally.sovCommunication;
        print("  CLASSPATH does NOT contain ");
        print(jar);
        print("\n");
        print("  Note: Jar file kestrin20.jar is needed for Sovamo development.\n\n");
    }
    if (pathListContains(context.classPathValue, "wendix20")) {
        print("  CLASSPATH has an old version of SOV called \"wendix20\".\n");
        ++context.tally.sovCommunication;
    }
    endLine();
}
