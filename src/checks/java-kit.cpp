#include "checks/checks.h"
#include "platform/ascii.h"
#include "report/report.h"
#include "sys/queries.h"

using report::endLine;
using report::print;

namespace {

const std::string kitKey = "SOFTWARE\\JavaSoft\\Java Development Kit";

// Prints one list test; true when the list holds the sought path.
bool listTest(const char* label, const std::string& list, const std::string& sought,
              const char* okEnding) {
    print(label);
    if (pathListContains(list, sought)) {
        print("contains ");
        print(sought);
        print(okEnding);
        return true;
    }
    print("does NOT contain ");
    print(sought);
    return false;
}

} // namespace

void checkJavaKit(CheckContext& context) {
    report::section(SectionId::jdk,
                    "Checking the installation of JavaSoft Java Development Kit.\n\n");
    std::string& log = context.diagnosticLog;
    ProblemTally& tally = context.tally;
    ScopedKey key;
    report::check(CheckId::jdkInstalled);
    if (openMachineKey(kitKey, key, log) != 0) {
        print("  Not installed\n\n");
        report::problem(tally);
        return;
    }
    report::check(CheckId::jdkVersion);
    context.javaVersion = readKeyText(key, "CurrentVersion", log);
    // Composed even for an empty version: the path then ends in a backslash.
    std::string versionKey = kitKey + "\\" + context.javaVersion;
    key.close();

    std::optional<std::string> home = "";
    if (openMachineKey(versionKey, key, log) == 0) {
        home = readFolderValue(key, "JavaHome", log);
        context.javaHome = home.value_or("");
        if (const char* micro = readKeyValue(key, "MicroVersion", log)) {
            context.javaVersion += ".";
            context.javaVersion += micro;
        }
        key.close();
    }
    if (context.javaVersion.empty()) {
        print("  Unable to determine the version\n\n");
        report::problem(tally);
        return;
    }
    print("  Version is ");
    print(context.javaVersion);
    if (context.javaVersion != "1.1.6") {
        report::problem(tally);
        print("       ERROR: 1.1.6 is required.\n");
    } else {
        print("   OK\n");
    }

    std::string archive = lowerAscii(context.javaHome + "\\lib\\classes.zip");
    report::check(CheckId::jdkClassesZip);
    if (!home) {
        // Nor can the lists be searched for its folders.
        reportUnrepresentableFolder("JavaHome");
        report::problem(tally);
        endLine();
        return;
    }
    if (pathTooLong(archive)) {
        reportPathTooLong(archive);
        report::problem(tally);
    } else if (!fileExists(archive)) {
        print("  File ");
        print(archive);
        print(" cannot be found.  JDK is NOT correctly installed.\n");
        report::problem(tally);
    }

    report::check(CheckId::jdkClasspath);
    if (!listTest("  CLASSPATH ", context.classPathValue, archive, "   OK\n")) {
        report::problem(tally);
        endLine();
    }
    report::check(CheckId::jdkPath);
    if (!listTest("  PATH      ", context.pathValue, lowerAscii(context.javaHome + "\\bin"),
                  "   OK\n")) {
        report::problem(tally);
        endLine();
    }
    int developmentBefore = tally.qixDevelopment;
    report::check(CheckId::jdkLib);
    if (!listTest("  LIB       ", context.libValue, lowerAscii(context.javaHome + "\\lib"),
                  "   OK\n")) {
        report::problem(tally);
        endLine();
    }
    report::check(CheckId::jdkInclude);
    if (!listTest("  INCLUDE   ", context.includeValue, lowerAscii(context.javaHome + "\\include"),
                  "   OK\n\n")) {
        report::problem(tally);
        print("\n\n");
    }
    if (tally.qixDevelopment > developmentBefore) {
        report::note(CheckId::jdkNote);
        print("  Note: LIB and INCLUDE are only needed for development install.\n\n");
    }
}
