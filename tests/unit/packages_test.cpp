/*
 * Checks the packages section once per package. That package's value alone is left out of the
 * registry's package key, and the other three are marked Installed. Its status line must then read
 * "Not installed", and exactly one problem is tallied: in runtime for Server and the adapter
 * runtime, in development for the two SDKs.
 */
#include "checks/checks.h"
#include "fixture.h"
#include "report/report.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// One row: its test name, the registry value left out, the status line's label, and the runtime
// and development problems expected.
struct MissingPackage {
    const char* what;
    const char* valueName;
    const char* label;
    int runtime;
    int development;
};

void PrintTo(const MissingPackage& c, std::ostream* out) {
    *out << c.what;
}

class Packages : public testing::TestWithParam<MissingPackage> {};

// Each package alone missing: its line reads "Not installed", and it counts in its own
// category, runtime or development.
TEST_P(Packages, AMissingPackageCountsInItsCategory) {
    const MissingPackage& c = GetParam();
    std::string values;
    // Worked: for the "Server SDK" row the export gets three lines, for Server and both adapter
    // values.
    for (const char* name :
         {"Server", "Server SDK", "Tollan and Parrow Application Adaptor Runtime",
          "Tollan and Parrow Application Adaptor SDK"})
        if (std::string(name) != c.valueName)
            values += "\"" + std::string(name) + "\"=\"Installed\"\n";
    // No drive tree is given, since this section reads only the registry here.
    fixture::startPlatform("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Marrowind\\CURRENT_"
                           "VERSION\\PACKAGES]\n" +
                           values);
    CheckContext context;
    std::string out = fixture::runSection(checkPackages, context);
    // The leading line feed and the two-space indent in the label make the match start a line of
    // the report.
    EXPECT_NE(out.find(std::string("\n") + c.label + "Not installed\n"), std::string::npos) << out;
    EXPECT_EQ(report::tallyOf(context.record).qixRuntime, c.runtime);
    EXPECT_EQ(report::tallyOf(context.record).qixDevelopment, c.development);
}

INSTANTIATE_TEST_SUITE_P(
    Each, Packages,
    testing::Values(MissingPackage{"Server", "Server", "  Server status: ", 1, 0},
                    MissingPackage{"Server SDK", "Server SDK", "  Server SDK status: ", 0, 1},
                    MissingPackage{
                        "adapter runtime", "Tollan and Parrow Application Adaptor Runtime",
                        "  Tollan and Parrow Application Adaptor Runtime status: ", 1, 0},
                    MissingPackage{"adapter SDK", "Tollan and Parrow Application Adaptor SDK",
                                   "  Tollan and Parrow Application Adaptor SDK status: ", 0, 1}),
    fixture::CaseName());

} // namespace
