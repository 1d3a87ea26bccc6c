/*
 * Reports the Tollan Transaction Gateway section. The gateway's registry key gives its version and
 * installation folder. CLASSPATH is then searched for the gateway's two archives, the client
 * configuration file under bin is audited, and an SNA dependency on Netharbor is weighed.
 * reportGateway records its checks in order and returns early when the key is missing, the version
 * is empty or the folder cannot be represented, so later checks go unrecorded on those paths;
 * checkGateway adds the two notes after it in every case. The folder is stored in
 * context.gatewayDir, and the Netharbor section's result is read from the record, so that section
 * must have run first.
 */
#include "checks/check-id.h"
#include "checks/checks.h"
#include "checks/words.h"
#include "clientconfig/clientconfig.h"
#include "platform/ascii.h"
#include "report/report.h"
#include "sys/queries.h"

using report::endLine;
using report::say;

namespace {

// Everything before the two notes, which end the section on every path.
void reportGateway(CheckContext& context) {
    std::string& log = context.diagnosticLog;
    report::check(context, CheckId::gatewayInstalled);
    auto key = openMachineKey("SOFTWARE\\Veltrane\\Tollan Transaction Gateway");
    if (!key.logged(log)) {
        say(context, "  Not installed\n\n");
        report::problem(context);
        return;
    }
    report::check(context, CheckId::gatewayVersion);
    std::string gatewayVersion = readKeyValue(*key, "Version").valueOr("", log);
    auto directory = readFolderValue(*key, "Installation Directory").valueOr("", log);
    // An unrepresentable folder leaves gatewayDir empty, but the test further down uses the
    // optional itself, so that case is told apart from a value that is merely empty.
    context.gatewayDir = directory.value_or("");
    key->close();
    report::fact(context, "version", gatewayVersion);
    report::fact(context, "required", "3.0");
    report::fact(context, "folder", context.gatewayDir);
    if (gatewayVersion.empty()) {
        say(context, "  Unable to determine the version\n\n");
        report::problem(context);
        return;
    }

    say(context, "  Version is ");
    say(context, gatewayVersion);
    // Only the first byte counts, unsigned: a letter passes, 10.0 fails.
    if (static_cast<unsigned char>(gatewayVersion.front()) < '3') {
        report::problem(context);
        say(context, "       ERROR: version 3.0 or above is required.");
    } else {
        say(context, "   OK");
    }
    say(context, "\n");
    if (!directory) {
        // Neither its archives in CLASSPATH nor its configuration can be named.
        report::check(context, CheckId::gatewayConfigFile);
        say(context, unrepresentableFolderWords("Installation Directory"));
        report::problem(context);
        endLine(context);
        return;
    }

    const struct {
        CheckId check;
        const char* archive;
    } archives[] = {
        {CheckId::gatewayClasspathDnmclient, "\\classes\\dnmclient.jar"},
        {CheckId::gatewayClasspathDnmserver, "\\classes\\dnmserver.jar"},
    };
    for (const auto& [check, archive] : archives) {
        report::check(context, check);
        report::fact(context, "variable", "CLASSPATH");
        report::fact(context, "path", context.gatewayDir + archive);
        // The fact keeps the registry's spelling, while the search and the printed text use the
        // ASCII-lowercased path: a gatewayDir of C:\Tollan seeks c:\tollan\classes\dnmclient.jar.
        std::string sought = lowerAscii(context.gatewayDir + archive);
        say(context, "  CLASSPATH ");
        if (pathListContains(context.classPathValue, sought)) {
            say(context, "contains ");
            say(context, sought);
            say(context, "   OK\n");
        } else {
            report::problem(context);
            say(context, "does NOT contain ");
            say(context, sought);
            endLine(context);
        }
    }

    // An empty or unreadable folder value leaves a path on the current drive, which the
    // registry never named: it is audited as it stands, and never repaired.
    auditClientConfiguration(context, context.gatewayDir + "\\bin\\tollancli.ini",
                             !context.gatewayDir.empty());
    report::check(context, CheckId::gatewaySnaNetharbor);
    report::fact(context, "servers", std::to_string(context.snaServerCount));
    // It is a problem only when the SNA server count is nonzero and the Netharbor section already
    // recorded a problem; otherwise the check records only its server count.
    if (context.snaServerCount != 0 && report::foundProblem(context.record, SectionId::netharbor)) {
        say(context,
            "  Since some Servers use Protocol = SNA, Veltrane Netharbor is needed for LUM.\n");
        report::problem(context);
    }
    endLine(context);
}

} // namespace

void checkGateway(CheckContext& context) {
    report::section(context, SectionId::gateway,
                    "Checking the installation of Veltrane Tollan Transaction Gateway.\n\n");
    // Its early returns skip only its own checks; the notes below still follow.
    reportGateway(context);
    report::note(context, CheckId::gatewayNote);
    say(context,
        "  Note: Veltrane Tollan Transaction Gateway is only needed for LUM communication.\n\n");
    report::note(context, CheckId::gatewayRemoteNote);
    say(context,
        "  Note: If you will use Pellarc (PELLARC listener) to access Veltrane Tollan\n"
        "        Transaction Gateway on another computer, you may ignore the LUM errors\n"
        "        found here and run this \"prereq\" program to check the other computer.\n\n");
}
