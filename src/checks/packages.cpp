/*
 * Opens one registry key that lists the installed packages and reports a status string for each of
 * four packages, storing each status in the context. The adapter SDK entry also sets a flag in the
 * context that a later section reads. A missing key counts one problem under each of two checks
 * and stops there. Otherwise each empty status becomes "Not installed" with a problem, and a note
 * closes the section.
 */
#include "checks/check-id.h"
#include "checks/checks.h"
#include "report/report.h"
#include "sys/queries.h"

#include <string_view>

using report::say;

namespace {

constexpr std::string_view notInstalled = "Not installed";

} // namespace

void checkPackages(CheckContext& context) {
    report::section(context, SectionId::packages,
                    "Checking status of Veltrane Marrowind - Tollan and Parrow "
                    "Application Adapters.\n\n");
    std::string& log = context.diagnosticLog;
    report::check(context, CheckId::packagesKey);
    auto key = openMachineKey("SOFTWARE\\Veltrane\\Marrowind\\CURRENT_VERSION\\PACKAGES");
    if (!key.logged(log)) {
        say(context, "  No packages found\n\n");
        report::problem(context);
        // No packages at all is one problem in each of the adapter's categories.
        report::check(context, CheckId::packagesKeySdk);
        report::problem(context);
        return;
    }
    report::check(context, CheckId::packagesKeySdk);
    // status is a reference and installed a pointer, so this const table still writes through to
    // the context's fields.
    const struct {
        CheckId check;
        const char* valueName;
        std::string& status;
        bool* installed; // where a later section reads whether it is
        const char* label;
        const char* ending;
    } packages[] = {
        {CheckId::packagesServer, "Server", context.serverStatus, nullptr,
         "  Server status: ", "\n"},
        {CheckId::packagesServerSdk, "Server SDK", context.serverSdkStatus, nullptr,
         "  Server SDK status: ", "\n"},
        {CheckId::packagesAdapterRuntime, "Tollan and Parrow Application Adaptor Runtime",
         context.adapterRuntimeStatus, nullptr,
         "  Tollan and Parrow Application Adaptor Runtime status: ", "\n"},
        {CheckId::packagesAdapterSdk, "Tollan and Parrow Application Adaptor SDK",
         context.adapterSdkStatus, &context.adapterSdkInstalled,
         "  Tollan and Parrow Application Adaptor SDK status: ", "\n\n"},
    };
    for (const auto& package : packages) {
        report::check(context, package.check);
        report::fact(context, "package", package.valueName);
        package.status = readKeyValue(*key, package.valueName).valueOr("", log);
        if (!package.status.empty())
            report::fact(context, "found", package.status);
        // An empty or absent value is shown as "Not installed" and counted as a problem; a value
        // that already reads so is shown the same way but counts no problem.
        if (package.status.empty()) {
            package.status = notInstalled;
            report::problem(context);
        }
        // By its status as printed: a value that reads "Not installed" is no package either.
        if (package.installed)
            *package.installed = package.status != notInstalled;
        // The last entry's ending leaves a blank line before the note.
        say(context, package.label);
        say(context, package.status);
        say(context, package.ending);
    }
    report::note(context, CheckId::packagesNote);
    say(context, "  Note: The \"SDK\" packages are only needed for development install.\n\n");
}
