/*
 * Checks the development kit's registry entries, then that its classes archive exists and that
 * CLASSPATH, PATH, LIB and INCLUDE name its folders, with a fact and any problem recorded under
 * each check id. The installed key gives CurrentVersion, whose subkey gives the home folder and an
 * optional micro version. The home folder is kept in the context and recorded as the version
 * check's folder fact, and every later test is built from it. A missing key or version ends the
 * section early, and a LIB or INCLUDE failure adds a closing note.
 */
#include "checks/check-id.h"
#include "checks/checks.h"
#include "checks/words.h"
#include "platform/ascii.h"
#include "report/report.h"
#include "sys/queries.h"

using report::endLine;
using report::say;

namespace {

const std::string kitKey = "SOFTWARE\\JavaSoft\\Java Development Kit";

// Prints one list test of `variable`, and records it; true when the list holds the sought
// path, `folder` and `below` in lower case.
bool listTest(CheckContext& context, std::string_view variable, const std::string& list,
              const std::string& folder, const char* below, const char* okEnding) {
    report::fact(context, "variable", std::string(variable));
    report::fact(context, "path", folder + below);
    std::string sought = lowerAscii(folder + below);
    say(context, "  ");
    say(context, variable);
    // Pads the name to ten columns so that the results line up: "PATH" gets six spaces and
    // "CLASSPATH" one.
    say(context, std::string(10 - variable.size(), ' '));
    if (pathListContains(list, sought)) {
        say(context, "contains ");
        say(context, sought);
        say(context, okEnding);
        return true;
    }
    say(context, "does NOT contain ");
    say(context, sought);
    return false;
}

} // namespace

void checkJavaKit(CheckContext& context) {
    report::section(context, SectionId::jdk,
                    "Checking the installation of JavaSoft Java Development Kit.\n\n");
    // Each registry open and read below appends its diagnostics to this log.
    std::string& log = context.diagnosticLog;
    report::check(context, CheckId::jdkInstalled);
    auto key = openMachineKey(kitKey);
    // Without the key, no version, file or list check is recorded: the section ends with a single
    // problem.
    if (!key.logged(log)) {
        say(context, "  Not installed\n\n");
        report::problem(context);
        return;
    }
    report::check(context, CheckId::jdkVersion);
    std::string javaVersion = readKeyValue(*key, "CurrentVersion").valueOr("", log);
    // Composed even for an empty version: the path then ends in a backslash.
    std::string versionKey = kitKey + "\\" + javaVersion;
    key->close();

    // Present but empty rather than none, so that when the version key cannot be opened the later
    // !home test stays false; only an unrepresentable folder takes that branch.
    std::optional<std::string> home = "";
    if (auto version = openMachineKey(versionKey); version.logged(log)) {
        home = readFolderValue(*version, "JavaHome").valueOr("", log);
        // An unrepresentable folder leaves this empty.
        context.javaHome = home.value_or("");
        // A readable MicroVersion is appended, so CurrentVersion "1.1" and MicroVersion "6" give
        // "1.1.6", which passes the comparison below.
        if (auto micro = readKeyValue(*version, "MicroVersion"); micro.logged(log)) {
            javaVersion += ".";
            javaVersion += *micro;
        }
    }
    report::fact(context, "version", javaVersion);
    report::fact(context, "required", "1.1.6");
    report::fact(context, "folder", context.javaHome);
    if (javaVersion.empty()) {
        say(context, "  Unable to determine the version\n\n");
        report::problem(context);
        return;
    }
    say(context, "  Version is ");
    say(context, javaVersion);
    if (javaVersion != "1.1.6") {
        report::problem(context);
        say(context, "       ERROR: 1.1.6 is required.\n");
    } else {
        say(context, "   OK\n");
    }

    // Lower case is used for the length test, the existence test and the printed path; the fact
    // below keeps the folder's own case.
    std::string archive = lowerAscii(context.javaHome + "\\lib\\classes.zip");
    report::check(context, CheckId::jdkClassesZip);
    report::fact(context, "path", context.javaHome + "\\lib\\classes.zip");
    if (!home) {
        // Nor can the lists be searched for its folders.
        say(context, unrepresentableFolderWords("JavaHome"));
        report::problem(context);
        endLine(context);
        return;
    }
    // A missing or overlong archive is a problem but does not stop the section: the list checks
    // still follow.
    if (pathTooLong(archive)) {
        say(context, pathTooLongWords(archive));
        endLine(context);
        report::problem(context);
    } else if (!fileExists(archive)) {
        say(context, "  File ");
        say(context, archive);
        say(context, " cannot be found.  JDK is NOT correctly installed.\n");
        report::problem(context);
    }

    report::check(context, CheckId::jdkClasspath);
    // listTest prints no line end on failure, so each failing branch ends the line itself.
    if (!listTest(context, "CLASSPATH", context.classPathValue, context.javaHome,
                  "\\lib\\classes.zip", "   OK\n")) {
        report::problem(context);
        endLine(context);
    }
    report::check(context, CheckId::jdkPath);
    if (!listTest(context, "PATH", context.pathValue, context.javaHome, "\\bin", "   OK\n")) {
        report::problem(context);
        endLine(context);
    }
    // The note follows a problem of either.
    bool developmentProblem = false;
    report::check(context, CheckId::jdkLib);
    if (!listTest(context, "LIB", context.libValue, context.javaHome, "\\lib", "   OK\n")) {
        developmentProblem = true;
        report::problem(context);
        endLine(context);
    }
    report::check(context, CheckId::jdkInclude);
    // On success, the last test's ending carries the blank line that closes the section; on
    // failure, the branch below prints two line feeds instead.
    if (!listTest(context, "INCLUDE", context.includeValue, context.javaHome, "\\include",
                  "   OK\n\n")) {
        developmentProblem = true;
        report::problem(context);
        say(context, "\n\n");
    }
    if (developmentProblem) {
        report::note(context, CheckId::jdkNote);
        say(context, "  Note: LIB and INCLUDE are only needed for development install.\n\n");
    }
}
