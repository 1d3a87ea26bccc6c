#include "checks/checks.h"
#include "report/report.h"
#include "sys/queries.h"

using report::print;

void checkPackages(CheckContext& context) {
    report::section(SectionId::packages,
                    "Checking status of Veltrane Marrowind - Tollan and Parrow "
                    "Application Adapters.\n\n");
    std::string& log = context.diagnosticLog;
    ScopedKey key;
    report::check(CheckId::packagesKey);
    if (openMachineKey("SOFTWARE\\Veltrane\\Marrowind\\CURRENT_VERSION\\PACKAGES", key, log) != 0) {
        print("  No packages found\n\n");
        report::problem(context.tally);
        // No packages at all is one problem in each of the adapter's categories.
        report::check(CheckId::packagesKeySdk);
        report::problem(context.tally);
        return;
    }
    report::check(CheckId::packagesKeySdk);
    const struct {
        CheckId check;
        const char* valueName;
        std::string& status;
        const char* label;
        const char* ending;
    } packages[] = {
        {CheckId::packagesServer, "Server", context.serverStatus, "  Server status: ", "\n"},
        {CheckId::packagesServerSdk, "Server SDK", context.serverSdkStatus,
         "  Server SDK status: ", "\n"},
        {CheckId::packagesAdapterRuntime, "Tollan and Parrow Application Adaptor Runtime",
         context.adapterRuntimeStatus,
         "  Tollan and Parrow Application Adaptor Runtime status: ", "\n"},
        {CheckId::packagesAdapterSdk, "Tollan and Parrow Application Adaptor SDK",
         context.adapterSdkStatus, "  Tollan and Parrow Application Adaptor SDK status: ", "\n\n"},
    };
    for (const auto& package : packages) {
        report::check(package.check);
        package.status = readKeyText(key, package.valueName, log);
        // Stored, not only printed: the IDE section tells a missing package from no key.
        if (package.status.empty()) {
            package.status = "Not installed";
            report::problem(context.tally);
        }
        print(package.label);
        print(package.status);
        print(package.ending);
    }
    report::note(CheckId::packagesNote);
    print("  Note: The \"SDK\" packages are only needed for development install.\n\n");
}
