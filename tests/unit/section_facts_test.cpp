// What one section learns and a later one acts on, held to the words the report gives it: each
// table runs the sections on a registry of its own, through the value missing, empty, unreadable
// and holding the very text that the report prints for those.
#include "checks/catalog.h"
#include "checks/checks.h"
#include "fixture.h"
#include "report/report.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

// Counts overlapping matches, because each search resumes one character past the last match rather
// than past its end: "aa" is found 3 times in "aaaa".
std::size_t occurrences(const std::string& text, const std::string& sought) {
    std::size_t count = 0;
    for (auto at = text.find(sought); at != std::string::npos; at = text.find(sought, at + 1))
        ++count;
    return count;
}

// A string value of 1000 characters, which no registry query of the checker can hold.
const std::string unreadable = "\"" + std::string(1000, 'x') + "\"";
// Only the value's name and its `=`; each case appends the data in export syntax after it, so one
// prefix serves strings, DWORDs and hex data alike.
const std::string sdkValue = "\"Tollan and Parrow Application Adaptor SDK\"=";

// One registry arrangement for the adapter SDK table, with the status and examination it must
// produce.
struct SdkCase {
    const char* what;
    std::optional<std::string> sdk; // the value as the export writes it; nothing: no such value
    // Written in export syntax, with quotes and doubled backslashes; an empty string drops the
    // BASE_DIR line altogether, which is different from the quoted empty value.
    std::string baseDir = "\"D:\\\\Marrowind\"";
    // False drops the PACKAGES key and with it the SDK value, since the value is only written
    // inside that key.
    bool packagesKey = true;
    std::string status; // as the packages section prints and keeps it
    bool examined;      // the IDE's ten feature files
};

// Lets the test framework name a case by its label alone, so the 1000-character values stay out of
// test names and failure messages.
void PrintTo(const SdkCase& c, std::ostream* out) {
    *out << c.what;
}

class AdapterSdk : public testing::TestWithParam<SdkCase> {};

// The IDE's feature files are examined only when the adapter SDK's status, as the packages
// section printed it, is neither empty (no packages key) nor exactly "Not installed", and the
// base product's folder is known. None of them exists here, so each examined one is missing.
TEST_P(AdapterSdk, StatusAsPrintedDecidesWhetherFeatureFilesAreExamined) {
    const SdkCase& c = GetParam();
    // The LEVEL value sits under CURRENT_VERSION, and BASE_DIR and PACKAGES are added to that key
    // only as the case asks.
    std::string exported = "REGEDIT4\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Marrowind]\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Marrowind\\CURRENT_VERSION]\n"
                           "\"LEVEL\"=\"2.1\"\n";
    if (!c.baseDir.empty())
        exported += "\"BASE_DIR\"=" + c.baseDir + "\n";
    if (c.packagesKey) {
        exported += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Marrowind\\CURRENT_VERSION\\"
                    "PACKAGES]\n\"Server\"=\"Installed\"\n";
        if (c.sdk)
            exported += sdkValue + *c.sdk + "\n";
    }
    // These keys give the IDE its folder, C:\Brisola, which the expected feature file paths below
    // begin with; CurrentVersion names the subkey that holds Directory.
    exported += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Brisola for Windows]\n"
                "\"CurrentVersion\"=\"3.5\"\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Brisola for Windows\\3.5\\install]\n"
                "\"Directory\"=\"C:\\\\Brisola\"\n";
    fixture::startPlatform(exported);
    // One context carries across all three sections, and that is how the packages section's status
    // reaches the IDE section; the order of the calls matters.
    CheckContext context;
    fixture::runSection(checkBaseProduct, context);
    std::string packages = fixture::runSection(checkPackages, context);
    // Taken before the IDE section runs, so the difference below counts only the development
    // problems that section adds.
    int development = report::tallyOf(context.record).qixDevelopment;
    std::string ide = fixture::runSection(checkJavaIde, context);

    EXPECT_EQ(context.adapterSdkStatus, c.status);
    // The printed status line is only looked for when the PACKAGES key exists; with no key the
    // expected status is empty.
    if (c.packagesKey) {
        EXPECT_NE(packages.find(
                      "\n  Tollan and Parrow Application Adaptor SDK status: " + c.status + "\n\n"),
                  std::string::npos)
            << packages;
    }
    // Each examined feature file is missing, so it is reported once and adds one development
    // problem: ten of each, or none.
    std::size_t files = c.examined ? 10 : 0;
    EXPECT_EQ(occurrences(ide, "  File not found C:\\Brisola\\ide\\features\\"), files) << ide;
    EXPECT_EQ(report::tallyOf(context.record).qixDevelopment - development,
              static_cast<int>(files));
    // The records, which -j writes, hold the same checks as the text.
    std::size_t recorded = 0;
    // The IDE section ran last, so it is the last record; a true comparison adds 1 to the count
    // and a false one adds 0.
    for (const auto& check : context.record.sections.back().checks)
        recorded += checkDefinition(check.id).id.starts_with("ide.feature.");
    EXPECT_EQ(recorded, files);
}

// The one status text that stops the examination, and only when it matches exactly.
const std::string notInstalled = "Not installed";

// Anything that reads empty, cannot be read or reads exactly Not installed gives that status; a
// trailing blank, lower case or a lone blank still counts as installed; a missing, empty or
// unreadable base folder blocks the examination even then.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterSdk,
    testing::Values(
        SdkCase{.what = "no packages key",
                .sdk = "\"Installed\"",
                .packagesKey = false,
                .status = "",
                .examined = false},
        SdkCase{.what = "value missing",
                .sdk = std::nullopt,
                .status = notInstalled,
                .examined = false},
        SdkCase{.what = "value empty", .sdk = "\"\"", .status = notInstalled, .examined = false},
        SdkCase{.what = "value unreadable",
                .sdk = unreadable,
                .status = notInstalled,
                .examined = false},
        SdkCase{.what = "value a DWORD that reads empty",
                .sdk = "dword:00000000",
                .status = notInstalled,
                .examined = false},
        SdkCase{.what = "value reads Not installed",
                .sdk = "\"Not installed\"",
                .status = notInstalled,
                .examined = false},
        SdkCase{.what = "value reads Not installed up to a zero byte",
                .sdk = "hex:4e,6f,74,20,69,6e,73,74,61,6c,6c,65,64,00,21,00",
                .status = notInstalled,
                .examined = false},
        SdkCase{.what = "value reads Not installed and a blank",
                .sdk = "\"Not installed \"",
                .status = "Not installed ",
                .examined = true},
        SdkCase{.what = "value reads not installed in lower case",
                .sdk = "\"not installed\"",
                .status = "not installed",
                .examined = true},
        SdkCase{.what = "value a blank", .sdk = "\" \"", .status = " ", .examined = true},
        SdkCase{.what = "value reads Installed",
                .sdk = "\"Installed\"",
                .status = "Installed",
                .examined = true},
        SdkCase{.what = "base folder missing",
                .sdk = "\"Installed\"",
                .baseDir = "",
                .status = "Installed",
                .examined = false},
        SdkCase{.what = "base folder empty",
                .sdk = "\"Installed\"",
                .baseDir = "\"\"",
                .status = "Installed",
                .examined = false},
        SdkCase{.what = "base folder unreadable",
                .sdk = "\"Installed\"",
                .baseDir = unreadable,
                .status = "Installed",
                .examined = false}),
    fixture::CaseName());

// One set of Netharbor keys and whether the Netharbor section must count an APPC problem for it.
struct NetharborCase {
    const char* what;
    std::string keys; // Netharbor's keys as the export writes them
    bool problem;
};

void PrintTo(const NetharborCase& c, std::ostream* out) {
    *out << c.what;
}

class NetharborForSna : public testing::TestWithParam<NetharborCase> {};

const std::string netharborKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Netharbor]\n";
const std::string versionKey =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Netharbor\\CurrentVersion\\VersionNumber]\n";
// The exact line the gateway section prints; SnaServers also writes it into a configuration file
// to show the audit does not count it.
const std::string snaLine =
    "  Since some Servers use Protocol = SNA, Veltrane Netharbor is needed for LUM.\n";

// Servers over SNA are one more problem exactly when the Netharbor section counted one.
TEST_P(NetharborForSna, ServersOverSnaAreAProblemWhenNetharborHasOne) {
    const NetharborCase& c = GetParam();
    // Files under drives/c stand for drive C:, so the gateway folder C:\GW is found at
    // drives/c/gw.
    auto drives = fixture::scratchDirectory();
    // Names one server with Protocol = SNA, so snaServerCount is 1 in every case and only
    // Netharbor's state varies.
    fixture::writeFile(drives / "c/gw/bin/tollancli.ini",
                       "Client\r\n   DceCellDirectory = N\r\n   MaxServers = 1\r\n"
                       "Server\r\n   NetName = host1\r\n   Protocol = SNA\r\n");
    fixture::startPlatform(
        "REGEDIT4\n" + c.keys +
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Tollan Transaction Gateway]\n"
            "\"Version\"=\"3.0\"\n\"Installation Directory\"=\"C:\\\\GW\"\n",
        drives);
    CheckContext context;
    // Lists both gateway jars; the expectation that lumCommunication stays 0 without a Netharbor
    // problem requires the gateway section to find nothing else to count there.
    context.classPathValue = "c:\\gw\\classes\\dnmclient.jar;c:\\gw\\classes\\dnmserver.jar";
    fixture::runSection(checkNetharbor, context);
    // Netharbor runs first, and the gateway section acts on the problem it counted.
    EXPECT_EQ(report::tallyOf(context.record).appcCommunication, c.problem ? 1 : 0);
    std::string gateway = fixture::runSection(checkGateway, context);
    EXPECT_EQ(context.snaServerCount, 1);
    EXPECT_EQ(occurrences(gateway, snaLine), c.problem ? 1u : 0u) << gateway;
    EXPECT_EQ(report::tallyOf(context.record).lumCommunication, c.problem ? 1 : 0);
    // Only EXPECT checks come before this line, so the scratch folder is removed even when one
    // fails.
    std::filesystem::remove_all(drives);
}

// Only exactly 5 or 5.0 is no problem: a missing or empty default, the report's own texts, 6.0 and
// a leading blank all count as one. The unreadable value is 1000 characters long, like
// `unreadable`.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetharborForSna,
    testing::Values(
        NetharborCase{"no Netharbor key", "", true},
        NetharborCase{"no version key", netharborKey, true},
        NetharborCase{"default value missing", netharborKey + versionKey + "\"Version\"=\"5.0\"\n",
                      true},
        NetharborCase{"default value empty", netharborKey + versionKey + "@=\"\"\n", true},
        NetharborCase{"default value unreadable",
                      netharborKey + versionKey + "@=\"5" + std::string(999, '0') + "\"\n", true},
        NetharborCase{"default value reads Not installed",
                      netharborKey + versionKey + "@=\"Not installed\"\n", true},
        NetharborCase{"default value reads Unable to determine the version",
                      netharborKey + versionKey + "@=\"Unable to determine the version\"\n", true},
        NetharborCase{"default value 6.0", netharborKey + versionKey + "@=\"6.0\"\n", true},
        NetharborCase{"default value with a blank first",
                      netharborKey + versionKey + "@=\" 5.0\"\n", true},
        NetharborCase{"default value 5", netharborKey + versionKey + "@=\"5\"\n", false},
        NetharborCase{"default value 5.0", netharborKey + versionKey + "@=\"5.0\"\n", false}),
    fixture::CaseName());

// What stands at the configuration file's place and how many SNA servers the audit must count in
// it.
struct SnaCase {
    const char* what;
    std::optional<std::string> config; // nothing: no file
    int servers;
    bool folder = false; // a folder of the file's name
};

void PrintTo(const SnaCase& c, std::ostream* out) {
    *out << c.what;
}

class SnaServers : public testing::TestWithParam<SnaCase> {};

// The servers over SNA are those that the audit counted in the file it read, by the line's exact
// beginning; with Netharbor missing, any of them is one more problem.
TEST_P(SnaServers, AreThoseOfTheFileTheAuditRead) {
    const SnaCase& c = GetParam();
    auto drives = fixture::scratchDirectory();
    // The bin folder always exists, so only the file, or the folder in its place, differs between
    // cases.
    std::filesystem::create_directories(drives / "c/gw/bin");
    if (c.config)
        fixture::writeFile(drives / "c/gw/bin/tollancli.ini", *c.config);
    // A folder at the file's path leaves no file to read, so no server is counted.
    if (c.folder)
        std::filesystem::create_directories(drives / "c/gw/bin/tollancli.ini");
    // No Netharbor keys here, so Netharbor is missing in every case and any SNA server becomes a
    // problem.
    fixture::startPlatform(
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Tollan Transaction Gateway]\n"
        "\"Version\"=\"3.0\"\n\"Installation Directory\"=\"C:\\\\GW\"\n",
        drives);
    CheckContext context;
    fixture::runSection(checkNetharbor, context);
    std::string gateway = fixture::runSection(checkGateway, context);
    EXPECT_EQ(context.snaServerCount, c.servers);
    // The line is printed at most once, whether one server or two run over SNA.
    EXPECT_EQ(occurrences(gateway, snaLine), c.servers != 0 ? 1u : 0u) << gateway;
    std::filesystem::remove_all(drives);
}

// The report's line holds Protocol = SNA but not at a line's beginning, so it counts nothing; a
// last line without its CRLF still counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnaServers,
    testing::Values(SnaCase{"no file", std::nullopt, 0},
                    SnaCase{"a folder in its place", std::nullopt, 0, true},
                    SnaCase{"an empty file", "", 0},
                    SnaCase{"a file holding the report's line", snaLine, 0},
                    SnaCase{"one SNA server", "Server\r\n   Protocol = SNA\r\n", 1},
                    SnaCase{"one SNA server on the last line without its end",
                            "Server\r\n   Protocol = SNA", 1},
                    SnaCase{"two SNA servers",
                            "Server\r\n   Protocol = SNA\r\nServer\r\n   Protocol = SNA\r\n", 2}),
    fixture::CaseName());

// LIB and INCLUDE as the kit section reads them, and the development problems they must produce.
struct DevelopmentCase {
    const char* what;
    std::string lib;
    std::string include;
    int problems; // of development
};

void PrintTo(const DevelopmentCase& c, std::ostream* out) {
    *out << c.what;
}

class KitDevelopmentNote : public testing::TestWithParam<DevelopmentCase> {};

const std::string kitNote = "  Note: LIB and INCLUDE are only needed for development install.\n";

// The note follows the kit's list tests when LIB or INCLUDE lacked its folder, that is when they
// counted a development problem; CLASSPATH and PATH, runtime problems, never bring it.
TEST_P(KitDevelopmentNote, FollowsADevelopmentProblemOfLibOrInclude) {
    const DevelopmentCase& c = GetParam();
    // JDK 1.1 at C:\JDK, so the folders sought are C:\JDK\lib and C:\JDK\include.
    fixture::startPlatform(
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\JavaSoft\\Java Development Kit]\n"
        "\"CurrentVersion\"=\"1.1\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\JavaSoft\\Java Development Kit\\1.1]\n"
        "\"JavaHome\"=\"C:\\\\JDK\"\n\"MicroVersion\"=\"6\"\n");
    CheckContext context;
    // Set directly on the context, so the kit section reads these values and not the process
    // environment.
    context.libValue = c.lib;
    context.includeValue = c.include;
    std::string out = fixture::runSection(checkJavaKit, context);
    EXPECT_EQ(report::tallyOf(context.record).qixDevelopment, c.problems);
    // The note appears once whether one or both variables lack their folder.
    EXPECT_EQ(occurrences(out, kitNote), c.problems != 0 ? 1u : 0u) << out;
}

// Lower-case folders match the upper-case JavaHome, so the match ignores case; a LIB holding the
// folder inside other text still counts as holding it, while an INCLUDE holding only LIB's folder
// lacks its own.
INSTANTIATE_TEST_SUITE_P(Cases, KitDevelopmentNote,
                         testing::Values(DevelopmentCase{"both hold their folders", "c:\\jdk\\lib",
                                                         "c:\\jdk\\include", 0},
                                         DevelopmentCase{"LIB empty", "", "c:\\jdk\\include", 1},
                                         DevelopmentCase{"INCLUDE empty", "c:\\jdk\\lib", "", 1},
                                         DevelopmentCase{"both empty", "", "", 2},
                                         DevelopmentCase{"LIB holding the report's failure line",
                                                         "does not contain c:\\jdk\\lib",
                                                         "c:\\jdk\\include", 0},
                                         DevelopmentCase{"INCLUDE holding LIB's folder only",
                                                         "c:\\jdk\\lib", "c:\\jdk\\lib", 1}),
                         fixture::CaseName());

} // namespace
