/*
 * Checks the gateway section's verdict on the registry's version string, one table row at a time.
 * Each row starts the platform on an export that names the version and C:\GW as the installation
 * folder, with the client file below that folder and a classpath that names both of its jars. It
 * then runs checkGateway and looks for the version line, with its verdict, directly before the
 * CLASSPATH line, and for the number of communication problems tallied.
 */
#include "checks/checks.h"
#include "fixture.h"
#include "report/report.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// One row: its name in test output, the registry's version, the text expected right after it, and
// the communication problems expected.
struct VersionCase {
    const char* what;
    std::string version;
    std::string verdict;
    int problems;
};

// Test output names a row by its `what` alone.
void PrintTo(const VersionCase& c, std::ostream* out) {
    *out << c.what;
}

class GatewayVersion : public testing::TestWithParam<VersionCase> {};

// Only the version's first byte is compared, as an unsigned byte.
TEST_P(GatewayVersion, NeedsAFirstByteOfThreeOrAbove) {
    const VersionCase& c = GetParam();
    auto drives = fixture::scratchDirectory();
    fixture::writeFile(drives / "c/gw/bin/tollancli.ini",
                       "Client\r\n   DceCellDirectory = N\r\n   MaxServers = 1\r\n"
                       "Server\r\n   NetName = host1\r\n");
    fixture::startPlatform(
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Tollan Transaction Gateway]\n"
        "\"Version\"=\"" +
            c.version + "\"\n\"Installation Directory\"=\"C:\\\\GW\"\n",
        drives);
    CheckContext context;
    context.classPathValue = "c:\\gw\\classes\\dnmclient.jar;c:\\gw\\classes\\dnmserver.jar";
    std::string out = fixture::runSection(checkGateway, context);
    EXPECT_NE(out.find("\n  Version is " + c.version + c.verdict + "\n  CLASSPATH contains"),
              std::string::npos)
        << out;
    // The OK rows expect 0, so the client file and the classpath add no problem and any problem
    // counted comes from the version.
    EXPECT_EQ(report::tallyOf(context.record).lumCommunication, c.problems);
    std::filesystem::remove_all(drives);
}

const std::string ok = "   OK";
const std::string tooOld = "       ERROR: version 3.0 or above is required.";

// Worked: the '1' of "10.0" and the blank of " 3.0" sort below '3', while 'V' sorts above it, and
// so does the byte 0xE9, but only when it is read unsigned.
INSTANTIATE_TEST_SUITE_P(Cases, GatewayVersion,
                         testing::Values(VersionCase{"3.0", "3.0", ok, 0},
                                         VersionCase{"9", "9", ok, 0},
                                         VersionCase{"a letter", "V3", ok, 0},
                                         VersionCase{"a byte above 127", "\xE9t\xE9", ok, 0},
                                         VersionCase{"2.1", "2.1", tooOld, 1},
                                         VersionCase{"10.0", "10.0", tooOld, 1},
                                         VersionCase{"a blank first", " 3.0", tooOld, 1}),
                         fixture::CaseName());

} // namespace
