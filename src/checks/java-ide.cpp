#include "checks/catalog.h"
#include "checks/checks.h"
#include "platform/platform.h"
#include "report/report.h"
#include "sys/queries.h"

using report::endLine;
using report::Outcome;
using report::print;

namespace {

const std::string ideKey = "SOFTWARE\\Veltrane\\Brisola for Windows";

// True, having said so, for a path that is too long to look up: it is reported instead of
// being claimed missing, and never copied to or from.
bool saidTooLong(const std::string& path, Outcome outcome) {
    if (!pathTooLong(path))
        return false;
    reportPathTooLong(path);
    report::setOutcome(outcome);
    return true;
}

// One IDE feature file, the open check of the report: 0 when in place or just copied, 1 when
// missing.
int provisionFeatureFile(const std::string& ideDir, const std::string& baseDir,
                         const std::string& name);

// Everything between the heading and the note, which ends the section on every path.
void reportInstallation(CheckContext& context) {
    std::string& log = context.diagnosticLog;
    ScopedKey key;
    report::check(CheckId::ideInstalled);
    if (openMachineKey(ideKey, key, log) != 0) {
        print("  Not installed\n\n");
        report::problem(context.tally);
        return;
    }
    report::check(CheckId::ideVersion);
    context.ideVersion = readKeyText(key, "CurrentVersion", log);
    key.close();
    if (context.ideVersion.empty()) {
        print("  Unable to determine the version\n\n");
        report::problem(context.tally);
        return;
    }

    print("  Version is ");
    print(context.ideVersion);
    // A byte compare: versions from "2" up pass, letters and bytes from 128 up included.
    if (static_cast<unsigned char>(context.ideVersion.front()) < '2') {
        report::problem(context.tally);
        print("       ERROR: version 2.0 or above is required.\n");
    } else {
        print("   OK\n");
        report::check(CheckId::ideDirectory);
        if (openMachineKey(ideKey + "\\" + context.ideVersion + "\\install", key, log) != 0) {
            print("  Unable to determine the install directory name.\n");
            report::problem(context.tally);
        } else {
            auto directory = readFolderValue(key, "Directory", log);
            context.ideDir = directory.value_or("");
            key.close();
            if (!directory) {
                reportUnrepresentableFolder("Directory");
                report::problem(context.tally);
            } else if (context.ideDir.empty()) {
                print("  The install directory name is not specified.\n");
                report::problem(context.tally);
            } else if (context.adapterSdkStatus != "Not installed" &&
                       !context.adapterSdkStatus.empty() && !context.baseDir.empty()) {
                for (const auto& feature : featureFiles) {
                    report::check(feature.check);
                    context.tally.qixDevelopment +=
                        provisionFeatureFile(context.ideDir, context.baseDir, feature.name);
                }
            }
        }
    }
    endLine();
}

int provisionFeatureFile(const std::string& ideDir, const std::string& baseDir,
                         const std::string& name) {
    std::string sourcePath = baseDir + "\\etc\\Brisola\\ide\\features\\" + name;
    std::string targetPath = ideDir + "\\ide\\features\\" + name;
    if (saidTooLong(targetPath, Outcome::problem))
        return 1;
    if (fileExists(targetPath))
        return 0;
    print("  File not found ");
    print(targetPath);
    endLine();
    if (!runOptions.fixProblems) {
        report::setOutcome(Outcome::problem);
        report::fixable();
        return 1;
    }
    if (saidTooLong(sourcePath, Outcome::repairFailed))
        return 1;
    if (!fileExists(sourcePath)) {
        print("  File not found ");
        print(sourcePath);
        endLine();
        report::setOutcome(Outcome::repairFailed);
        return 1;
    }
    print("  .. copy ");
    print(sourcePath);
    endLine();
    print("       to ");
    print(targetPath);
    endLine();
    if (platform::copyNewFile(sourcePath.c_str(), targetPath.c_str())) {
        print("    OK.\n");
        report::setOutcome(Outcome::repaired);
        return 0;
    }
    print("    copy FAILED.\n");
    report::setOutcome(Outcome::repairFailed);
    return 1;
}

} // namespace

void checkJavaIde(CheckContext& context) {
    report::section(SectionId::ide, "Checking the installation of Veltrane Brisola.\n\n");
    reportInstallation(context);
    report::note(CheckId::ideNote);
    print("  Note: Veltrane Brisola is only needed for development install.\n\n");
}
