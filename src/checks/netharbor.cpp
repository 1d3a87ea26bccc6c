/*
 * Reports whether the product's registry key exists and whether its recorded version begins with
 * 5, then prints a note on when the product is needed. reportVersion returns early on a missing
 * key or version, so the note still closes the section on every path.
 */
#include "checks/check-id.h"
#include "checks/checks.h"
#include "report/report.h"
#include "sys/queries.h"

using report::say;

namespace {

// Everything before the note, which ends the section on every path.
void reportVersion(CheckContext& context) {
    std::string& log = context.diagnosticLog;
    report::check(context, CheckId::netharborInstalled);
    if (auto key = openMachineKey("SOFTWARE\\Veltrane\\Netharbor"); !key.logged(log)) {
        say(context, "  Not installed\n\n");
        report::problem(context);
        return;
    } // only a presence test: the key is closed here

    report::check(context, CheckId::netharborVersion);
    std::string netharborVersion;
    // The version is read from the VersionNumber key itself, with no value name given; if that key
    // cannot be opened, the version stays empty.
    if (auto key = openMachineKey("SOFTWARE\\Veltrane\\Netharbor\\CurrentVersion\\VersionNumber");
        key.logged(log))
        netharborVersion = readKeyValue(*key, nullptr).valueOr("", log);
    report::fact(context, "version", netharborVersion);
    report::fact(context, "required", "5.x");
    if (netharborVersion.empty()) {
        say(context, "  Unable to determine the version\n\n");
        report::problem(context);
        return;
    }
    say(context, "  Version is ");
    say(context, netharborVersion);
    // Only the first character counts, so "5.2" passes and "4.9" fails; front() cannot see an
    // empty string because that case returned above.
    if (netharborVersion.front() == '5') {
        say(context, "   OK");
    } else {
        say(context, "       ERROR: version 5.0 is required.");
        report::problem(context);
    }
    say(context, "\n\n");
}

} // namespace

void checkNetharbor(CheckContext& context) {
    report::section(context, SectionId::netharbor,
                    "Checking the installation of Veltrane Netharbor.\n\n");
    reportVersion(context);
    report::note(context, CheckId::netharborNote);
    say(context, "  Note: Veltrane Netharbor is only needed for APPC LU6.2 communication.\n\n");
}
