/*
 * Checks that the base product's key exists and that its recorded level starts with 2, and records
 * the product's folder in context.baseDir for the sections that follow.
 */
#include "checks/check-id.h"
#include "checks/checks.h"
#include "checks/words.h"
#include "report/report.h"
#include "sys/queries.h"

using report::say;

void checkBaseProduct(CheckContext& context) {
    report::section(context, SectionId::baseProduct,
                    "Checking the installation of Veltrane Marrowind.\n\n");
    std::string& log = context.diagnosticLog;
    report::check(context, CheckId::baseProductInstalled);
    // Only whether the key opens matters; when it does not, the version check is never announced
    // and baseDir stays empty for the later sections.
    if (auto key = openMachineKey("SOFTWARE\\Veltrane\\Marrowind"); !key.logged(log)) {
        say(context, "  not installed\n\n");
        report::problem(context);
        return;
    } // only a presence test: the key is closed here

    report::check(context, CheckId::baseProductVersion);
    bool unrepresentable = false;
    std::string baseLevel;
    if (auto key = openMachineKey("SOFTWARE\\Veltrane\\Marrowind\\CURRENT_VERSION");
        key.logged(log)) {
        // A missing LEVEL value reads as empty, the same as a missing CURRENT_VERSION key, so both
        // end in the branch that cannot determine the version.
        baseLevel = readKeyValue(*key, "LEVEL").valueOr("", log);
        auto directory = readFolderValue(*key, "BASE_DIR").valueOr("", log);
        context.baseDir = directory.value_or("");
        // A folder value that cannot be represented leaves baseDir empty; the flag only adds a
        // note after the version line.
        unrepresentable = !directory;
    }
    report::fact(context, "version", baseLevel);
    report::fact(context, "required", "2.x");
    report::fact(context, "folder", context.baseDir);
    if (baseLevel.empty()) {
        say(context, "  Unable to determine the version.\n\n");
        report::problem(context);
        return;
    }
    say(context, "  Version is ");
    say(context, baseLevel);
    // Only the first character is judged: "2.5" and "21" pass, "1.9" fails; front() is safe
    // because an empty level has already returned.
    if (baseLevel.front() != '2') {
        report::problem(context);
        say(context, "       ERROR: expected 2.x.");
    }
    say(context, "\n");
    // Its feature files and its archive in CLASSPATH are then checked as for a base product
    // that records no folder.
    if (unrepresentable)
        say(context, unrepresentableFolderWords("BASE_DIR"));
    say(context, "\n");
}
