/*
 * Reports the Brisola IDE section. The IDE's registry key gives its version, and a per-version
 * install subkey gives its folder. When the adapter SDK is installed and the base product's folder
 * is known, each feature file under the IDE's features folder is checked and, with -f, copied from
 * the base product's etc tree when missing. reportInstallation returns early when the key is
 * missing or the version is empty, and checkJavaIde adds the note after it in every case. The
 * version and folder are stored in context.ideVersion and context.ideDir, and adapterSdkInstalled
 * and baseDir are read from the context.
 */
#include "checks/catalog.h"
#include "checks/check-id.h"
#include "checks/checks.h"
#include "checks/words.h"
#include "platform/platform.h"
#include "report/report.h"
#include "sys/queries.h"

using report::endLine;
using report::Outcome;
using report::say;

namespace {

// Both registry opens start from this key: version 2.0 leads to SOFTWARE\Veltrane\Brisola for
// Windows\2.0\install.
const std::string ideKey = "SOFTWARE\\Veltrane\\Brisola for Windows";

// True, having said so, for a path that is too long to look up: it is reported instead of
// being claimed missing, and never copied to or from.
bool saidTooLong(CheckContext& context, const std::string& path, Outcome outcome) {
    if (!pathTooLong(path))
        return false;
    say(context, pathTooLongWords(path));
    endLine(context);
    // The caller picks the outcome: a target that is too long is a problem, and a source that is
    // too long is a failed repair.
    report::setOutcome(context, outcome);
    return true;
}

// One IDE feature file, the open check of the report: in place, copied, or missing.
void provisionFeatureFile(CheckContext& context, const std::string& name);

// Everything between the heading and the note, which ends the section on every path.
void reportInstallation(CheckContext& context) {
    std::string& log = context.diagnosticLog;
    report::check(context, CheckId::ideInstalled);
    auto key = openMachineKey(ideKey);
    if (!key.logged(log)) {
        say(context, "  Not installed\n\n");
        report::problem(context);
        return;
    }
    report::check(context, CheckId::ideVersion);
    context.ideVersion = readKeyValue(*key, "CurrentVersion").valueOr("", log);
    key->close();
    report::fact(context, "version", context.ideVersion);
    report::fact(context, "required", "2.0");
    if (context.ideVersion.empty()) {
        say(context, "  Unable to determine the version\n\n");
        report::problem(context);
        return;
    }

    say(context, "  Version is ");
    say(context, context.ideVersion);
    // A byte compare: versions from "2" up pass, letters and bytes from 128 up included.
    if (static_cast<unsigned char>(context.ideVersion.front()) < '2') {
        report::problem(context);
        say(context, "       ERROR: version 2.0 or above is required.\n");
    } else {
        say(context, "   OK\n");
        report::check(context, CheckId::ideDirectory);
        report::fact(context, "version", context.ideVersion);
        if (auto install = openMachineKey(ideKey + "\\" + context.ideVersion + "\\install");
            !install.logged(log)) {
            say(context, "  Unable to determine the install directory name.\n");
            report::problem(context);
        } else {
            auto directory = readFolderValue(*install, "Directory").valueOr("", log);
            context.ideDir = directory.value_or("");
            install->close();
            report::fact(context, "folder", context.ideDir);
            // An unrepresentable folder and an empty one are told apart by the optional, and
            // either one stops before the feature files.
            if (!directory) {
                say(context, unrepresentableFolderWords("Directory"));
                report::problem(context);
            } else if (context.ideDir.empty()) {
                say(context, "  The install directory name is not specified.\n");
                report::problem(context);
            } else if (context.adapterSdkInstalled && !context.baseDir.empty()) {
                for (const auto& feature : featureFiles) {
                    // Each feature's check is opened before its provisioning, so the facts and
                    // outcome that follow belong to it.
                    report::check(context, feature.check);
                    provisionFeatureFile(context, feature.name);
                }
            }
        }
    }
    endLine(context);
}

void provisionFeatureFile(CheckContext& context, const std::string& name) {
    // With baseDir C:\Kestrin and ideDir C:\Brisola, a feature <name> comes from
    // C:\Kestrin\etc\Brisola\ide\features\<name> and goes to C:\Brisola\ide\features\<name>.
    std::string sourcePath = context.baseDir + "\\etc\\Brisola\\ide\\features\\" + name;
    std::string targetPath = context.ideDir + "\\ide\\features\\" + name;
    report::fact(context, "target", targetPath);
    report::fact(context, "source", sourcePath);
    if (saidTooLong(context, targetPath, Outcome::problem))
        return;
    // No repair makes a backup of a feature file: a file under that name is never used.
    if (platform::recoverFile(targetPath.c_str(), false, false) == platform::Recovery::leftAlone) {
        say(context, "  ");
        say(context, platform::backupName(targetPath));
        say(context, " is left as it is: no repair of this checker is known to have left it.");
        endLine(context);
    }
    // A target that is present ends the check with no outcome set here.
    if (fileExists(targetPath))
        return;
    say(context, "  File not found ");
    say(context, targetPath);
    endLine(context);
    // Without -f the missing file is a problem that the report marks as repairable.
    if (!context.options.fixProblems) {
        report::problem(context);
        report::fixable(context);
        return;
    }
    // From here on every failure is a failed repair, not a plain problem.
    if (saidTooLong(context, sourcePath, Outcome::repairFailed))
        return;
    if (!fileExists(sourcePath)) {
        say(context, "  File not found ");
        say(context, sourcePath);
        endLine(context);
        report::setOutcome(context, Outcome::repairFailed);
        return;
    }
    say(context, "  .. copy ");
    say(context, sourcePath);
    endLine(context);
    say(context, "       to ");
    say(context, targetPath);
    endLine(context);
    // Only a successful copy counts as repaired.
    if (platform::copyNewFile(sourcePath.c_str(), targetPath.c_str())) {
        say(context, "    OK.\n");
        report::setOutcome(context, Outcome::repaired);
        return;
    }
    say(context, "    copy FAILED.\n");
    report::setOutcome(context, Outcome::repairFailed);
}

} // namespace

void checkJavaIde(CheckContext& context) {
    report::section(context, SectionId::ide, "Checking the installation of Veltrane Brisola.\n\n");
    reportInstallation(context);
    report::note(context, CheckId::ideNote);
    say(context, "  Note: Veltrane Brisola is only needed for development install.\n\n");
}
