#include "clientconfig/clientconfig.h"
#include "faults.h"
#include "fixture.h"
#include "platform/system.h"
#include "report/context.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string configPath = "c:\\gw\\bin\\tollancli.ini";
const std::string opening = "  Checking configuration file c:\\gw\\bin\\tollancli.ini\n";

const std::string dceMissing = "    The client section is missing \"DceCellDirectory = N\".\n";
const std::string dceAdded = "    Attempting to add \"DceCellDirectory = N\".   OK\n";
const std::string noServers = "    There are no Server definitions.\n";
const std::string onlyDefault =
    "    The only server definition is the default \"tollan.example.com\".\n";
const std::string maxServersRaised = "    Attempting to increase MaxServers.   OK\n";
const std::string fileOk = "    The configuration file is OK.\n";

std::string maxServersLow(long long maxServers, int servers) {
    return "    MaxServers = " + std::to_string(maxServers) +
           ", but the number of Server definitions is " + std::to_string(servers) + ".\n";
}

const std::string dceLine =
    "   DceCellDirectory = N         ; Do not check for DCE on the system\r\n";
std::string maxServersLine(int servers) {
    return "   MaxServers = " + std::to_string(servers) +
           "               ; Maximum server connections\r\n";
}

// Lines as a Windows editor saves them.
std::string lines(std::initializer_list<const char*> texts) {
    std::string file;
    for (const char* text : texts)
        file += std::string(text) + "\r\n";
    return file;
}

const std::string sound =
    lines({"Client", "   DceCellDirectory = N", "   MaxServers = 2", "Server", "   NetName = host1",
           "Server", "   NetName = tollan.example.com"});

// A Client section with neither the DCE line nor MaxServers, and two servers of its own.
const std::string lacking = lines({"; Gateway clients", "Client", "   Timeout = 30", "Server",
                                   "   NetName = host1", "Server", "   NetName = host2"});
const std::string lackingRepaired =
    lines({"; Gateway clients", "Client"}) + maxServersLine(2) + dceLine +
    lines({"   Timeout = 30", "Server", "   NetName = host1", "Server", "   NetName = host2"});

// Whatever bytes the file holds survive a rewrite; only the line ends become CR LF.
const std::string longLine(100000, 'x');
const std::string oddBytes = std::string("Client\r\n   Key = a\0b\n", 21) + longLine +
                             "\n\xE9t\xE9\xFF\nold\rmac\rends\r\nServer\n   NetName = host1\n"
                             "   MaxServers = 1";
const std::string oddBytesRepaired = "Client\r\n" + dceLine + std::string("   Key = a\0b\r\n", 14) +
                                     longLine +
                                     "\r\n\xE9t\xE9\xFF\r\nold\rmac\rends\r\nServer\r\n"
                                     "   NetName = host1\r\n   MaxServers = 1\r\n";

class ConfigFile : public testing::Test {
  protected:
    void SetUp() override {
        drives = fixture::scratchDirectory();
        fixture::startPlatform("REGEDIT4\n", drives);
    }
    void TearDown() override { fs::remove_all(drives); }

    fs::path file() const { return drives / "c/gw/bin/tollancli.ini"; }

    int audit(bool fix) {
        context = {};
        context.options.fixProblems = fix;
        testing::internal::CaptureStdout();
        int result = auditClientConfiguration(context, configPath);
        report = testing::internal::GetCapturedStdout();
        return result;
    }

    std::vector<std::string> folderContents() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(file().parent_path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::perms permissions() const { return fs::status(file()).permissions(); }

    fs::path drives;
    CheckContext context;
    std::string report;
};

TEST_F(ConfigFile, ThatCannotBeReadIsOneProblemAndNothingElse) {
    EXPECT_EQ(audit(true), 1);
    EXPECT_EQ(report, opening + "    The file does not exist.  Configuration NOT correct.\n");

    fs::create_directories(file());
    EXPECT_EQ(audit(true), 1);
    EXPECT_EQ(report, opening + "    The file exists, but it cannot be opened.\n");
    EXPECT_EQ(context.snaServerCount, 0);
    EXPECT_EQ(context.fixableCount, 0);
}

struct AuditCase {
    const char* what;
    bool fix;
    std::string content;
    std::string report; // after the opening line
    int result;
    int snaServers;
    int fixable;
    std::optional<std::string> rewritten; // nothing: the file stays as it was
};

void PrintTo(const AuditCase& c, std::ostream* out) {
    *out << c.what;
}

class Audit : public ConfigFile, public testing::WithParamInterface<AuditCase> {};

TEST_P(Audit, ReportsCountsAndRepairs) {
    const AuditCase& c = GetParam();
    fixture::writeFile(file(), c.content);
    EXPECT_EQ(audit(c.fix), c.result);
    EXPECT_EQ(report, opening + c.report);
    EXPECT_EQ(context.snaServerCount, c.snaServers);
    EXPECT_EQ(context.fixableCount, c.fixable);
    // What it returns is what its checks left: the tally holds no other count.
    EXPECT_EQ(context.tally.lumCommunication, c.result);
    EXPECT_EQ(fixture::readFile(file()), c.rewritten.value_or(c.content));
    EXPECT_EQ(folderContents(), std::vector<std::string>{"tollancli.ini"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Audit,
    testing::Values(
        AuditCase{"empty file", false, "", dceMissing + noServers, 2, 0, 1, {}},
        AuditCase{"empty file in fix mode",
                  true,
                  "",
                  dceMissing +
                      "    Attempting to add \"DceCellDirectory = N\". Client section "
                      "not found.\n" +
                      noServers,
                  2,
                  0,
                  0,
                  {}},
        AuditCase{"sound file in fix mode is not written", true, sound, fileOk, 0, 0, 0, {}},
        AuditCase{"both problems reported",
                  false,
                  lacking,
                  dceMissing + maxServersLow(0, 2),
                  2,
                  0,
                  2,
                  {}},
        AuditCase{"both repairs below the Client line", true, lacking,
                  dceMissing + dceAdded + maxServersLow(0, 2) + maxServersRaised + fileOk, 0, 0, 0,
                  lackingRepaired},
        AuditCase{
            "Client on the first line", true, lines({"Client", "Server", "   NetName = host1"}),
            dceMissing + dceAdded + maxServersLow(0, 1) + maxServersRaised + fileOk, 0, 0, 0,
            "Client\r\n" + maxServersLine(1) + dceLine + lines({"Server", "   NetName = host1"})},
        // Replacing the first would leave the second, lower value for the next run to read.
        AuditCase{
            "two MaxServers key lines: the last counts and is the one replaced", true,
            lines({"Client", "   DceCellDirectory = N", "   MaxServers = 8", "   MaxServers = 1",
                   "Server", "   NetName = host1", "Server", "   NetName = host2"}),
            maxServersLow(1, 2) + maxServersRaised + fileOk, 0, 0, 0,
            lines({"Client", "   DceCellDirectory = N", "   MaxServers = 8"}) + maxServersLine(2) +
                lines({"Server", "   NetName = host1", "Server", "   NetName = host2"})},
        AuditCase{"MaxServers in a comment or without a number is no value",
                  false,
                  lines({"Client", "   DceCellDirectory = N", "   MaxServers = 1",
                         "; raise MaxServers = 5 for more servers", "   MaxServers = many",
                         "   MaxServers = -", "Server", "   NetName = host1", "Server",
                         "   NetName = host2"}),
                  maxServersLow(1, 2),
                  1,
                  0,
                  1,
                  {}},
        AuditCase{"MaxServers with any white space and a sign",
                  false,
                  lines({"Client", "   DceCellDirectory = N", "\t MaxServers\t=\v+3; tabs",
                         "Server", "   NetName = host1", "Server", "Server"}),
                  fileOk,
                  0,
                  0,
                  0,
                  {}},
        AuditCase{"MaxServers out of range is clamped",
                  false,
                  lines({"Client", "   DceCellDirectory = N", "   MaxServers = -99999999999",
                         "Server", "   NetName = host1"}),
                  maxServersLow(-2147483648LL, 1),
                  1,
                  0,
                  1,
                  {}},
        AuditCase{"MaxServers of another form is replaced where it stands", true,
                  lines({"Client", "   DceCellDirectory = N", "MaxServers=1", "Server",
                         "   NetName = host1", "Server", "   NetName = host2"}),
                  maxServersLow(1, 2) + maxServersRaised + fileOk, 0, 0, 0,
                  lines({"Client", "   DceCellDirectory = N"}) + maxServersLine(2) +
                      lines({"Server", "   NetName = host1", "Server", "   NetName = host2"})},
        AuditCase{"MaxServers above the Client line is no place for a lower one", true,
                  lines({"MaxServers = 1", "Client", "   DceCellDirectory = N", "Server",
                         "   NetName = host1", "Server", "   NetName = host2"}),
                  maxServersLow(1, 2) + maxServersRaised + fileOk, 0, 0, 0,
                  lines({"MaxServers = 1", "Client"}) + maxServersLine(2) +
                      lines({"   DceCellDirectory = N", "Server", "   NetName = host1", "Server",
                             "   NetName = host2"})},
        AuditCase{"without a Client line, the MaxServers line that counts is replaced", true,
                  lines({"; DceCellDirectory = N", "\tMaxServers=1", "Server", "   NetName = host1",
                         "Server", "   NetName = host2"}),
                  maxServersLow(1, 2) + maxServersRaised + fileOk, 0, 0, 0,
                  lines({"; DceCellDirectory = N"}) + maxServersLine(2) +
                      lines({"Server", "   NetName = host1", "Server", "   NetName = host2"})},
        AuditCase{"without a Client line or a MaxServers line nothing can be placed",
                  true,
                  lines({"; DceCellDirectory = N", "Server", "   NetName = host1"}),
                  maxServersLow(0, 1) +
                      "    Attempting to increase MaxServers. Unable to modify MaxServers.\n",
                  1,
                  0,
                  0,
                  {}},
        AuditCase{"DCE value Y is not enough", true,
                  lines({"Client", "   DceCellDirectory = Y", "   MaxServers = 1", "Server",
                         "   NetName = host1"}),
                  dceMissing + dceAdded + fileOk, 0, 0, 0,
                  "Client\r\n" + dceLine +
                      lines({"   DceCellDirectory = Y", "   MaxServers = 1", "Server",
                             "   NetName = host1"})},
        AuditCase{"DCE in a comment is enough",
                  false,
                  lines({"Client", "   MaxServers = 1", "Server", "   NetName = host1",
                         "; DceCellDirectory = N is set for every client"}),
                  fileOk,
                  0,
                  0,
                  0,
                  {}},
        AuditCase{"one server, the default",
                  false,
                  lines({"Client", "   DceCellDirectory = N", "   MaxServers = 1", "Server",
                         "   NetName = tollan.example.com"}),
                  onlyDefault,
                  1,
                  0,
                  0,
                  {}},
        AuditCase{"two servers, one the default",
                  false,
                  lines({"Client", "   DceCellDirectory = N", "   MaxServers = 2", "Server",
                         "   NetName = tollan.example.com", "Server", "   NetName = host1"}),
                  fileOk,
                  0,
                  0,
                  0,
                  {}},
        AuditCase{"two servers, both the default",
                  false,
                  lines({"Client", "   DceCellDirectory = N", "   MaxServers = 2", "Server",
                         "   NetName = tollan.example.com", "Server",
                         "   NetName = tollan.example.com   ; again"}),
                  onlyDefault,
                  1,
                  0,
                  0,
                  {}},
        AuditCase{
            "SNA servers counted by exact line beginnings",
            false,
            lines({"Client", "   DceCellDirectory = N", "   MaxServers = 4", "Server",
                   "   Protocol = SNA", "Servers", "   Protocol = SNA   ; host link", "Server",
                   "   Protocol=SNA", "server", "   Protocol = sna", "Server", "  Protocol = SNA"}),
            fileOk,
            0,
            2,
            0,
            {}},
        AuditCase{"NUL bytes, long lines, odd line ends and 8-bit bytes", true, oddBytes,
                  dceMissing + dceAdded + fileOk, 0, 0, 0, oddBytesRepaired}),
    fixture::CaseName());

TEST_F(ConfigFile, ReadOnlyFileIsNotRewritten) {
    fixture::writeFile(file(), lacking);
    fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(audit(true), 2);
    EXPECT_EQ(report, opening + dceMissing + dceAdded + maxServersLow(0, 2) + maxServersRaised +
                          "    ERROR, unable to open c:\\gw\\bin\\tollancli.ini for output.\n");
    EXPECT_EQ(fixture::readFile(file()), lacking);
    EXPECT_EQ(permissions(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(folderContents(), std::vector<std::string>{"tollancli.ini"});
}

// Makes each file call of the audit fail in turn, until the countdown outlasts the audit: a
// look-up for what a repair cut off left changes nothing, a read that fails is a file that
// cannot be opened, and a rewrite that fails at any step keeps the old file whole, says why
// and counts the repairs again.
TEST_F(ConfigFile, AuditThatFailsAtAnyCallKeepsTheOldFile) {
    const std::string repairs = dceMissing + dceAdded + maxServersLow(0, 2) + maxServersRaised;
    struct Outcome {
        std::string report;
        int result;
        int seen = 0;
    } outcomes[] = {
        {opening + repairs + fileOk, 0},
        {opening + "    The file exists, but it cannot be opened.\n", 1},
        {opening + repairs + "    ERROR, unable to open c:\\gw\\bin\\tollancli.ini for output.\n",
         2},
        {opening + repairs +
             "    ERROR, unable to write c:\\gw\\bin\\tollancli.ini; the file is unchanged.\n"
             "      " +
             platform::failureText(platform::errorIoDevice) + "\n",
         2},
    };
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    std::size_t phase = 0; // the outcomes come in this order: reading, opening, writing
    for (int n = 1;; ++n) {
        SCOPED_TRACE("system call " + std::to_string(n) + " fails");
        fixture::writeFile(file(), lacking);
        fs::permissions(file(), mode);
        faults::armCountdown(n);
        int result = audit(true);
        bool injected = faults::injected();
        EXPECT_EQ(faults::stillOpen(), 0u);
        faults::armCountdown(0);
        if (!injected) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(report, opening + repairs + fileOk);
            EXPECT_EQ(fixture::readFile(file()), lackingRepaired);
            break;
        }
        while (phase < std::size(outcomes) && report != outcomes[phase].report)
            ++phase;
        ASSERT_LT(phase, std::size(outcomes)) << report;
        ++outcomes[phase].seen;
        EXPECT_EQ(result, outcomes[phase].result);
        EXPECT_EQ(fixture::readFile(file()), phase == 0 ? lackingRepaired : lacking);
        EXPECT_EQ(folderContents(), std::vector<std::string>{"tollancli.ini"});
    }
    EXPECT_EQ(outcomes[0].seen, 1); // the look-up of the backup name
    EXPECT_GE(outcomes[1].seen, 2); // open, read at the least
    EXPECT_GE(outcomes[2].seen, 1); // open
    EXPECT_GE(outcomes[3].seen, 4); // create, write, look again, put in place at the least
    EXPECT_EQ(permissions(), mode);
    EXPECT_EQ(folderContents(), std::vector<std::string>{"tollancli.ini"});
}

// Whatever form the setting that the audit reads has, the next run sees the repair.
TEST_F(ConfigFile, RepairedFileAuditsClean) {
    std::vector<std::string> contents = {lacking};
    for (const char* maxServers : {"   MaxServers = 1", "\tMaxServers=1", "MaxServers = 1",
                                   "   MaxServers=1", "  MaxServers = 1 ; two blanks"})
        contents.push_back(lines({"Client", maxServers, "Server", "   NetName = host1", "Server",
                                  "   NetName = host2", "Server", "   NetName = host3"}));
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        fixture::writeFile(file(), content);
        ASSERT_EQ(audit(true), 0) << report;
        EXPECT_EQ(audit(false), 0);
        EXPECT_EQ(report, opening + fileOk);
    }
}

// Several megabytes, one line of a million characters that mentions both settings but sets
// neither: read and rewritten whole, with every other line in place.
TEST_F(ConfigFile, SeveralMegabytesWithALineOfAMillionCharacters) {
    const std::string millionLine =
        "; " + std::string(999'962, 'm') + " MaxServers = 9 DceCellDirectory = Y";
    ASSERT_EQ(millionLine.size(), 1'000'000u);
    std::string filler;
    for (int i = 0; i < 200'000; ++i)
        filler += "   Note" + std::to_string(i) + " = some text\r\n";
    const std::string head = lines({"Client", "   MaxServers = 1", "Server", "   NetName = host1"});
    const std::string content = head + millionLine + "\r\n" + filler;
    ASSERT_GT(content.size(), 5'000'000u);
    fixture::writeFile(file(), content);

    EXPECT_EQ(audit(false), 1);
    EXPECT_EQ(report, opening + dceMissing);
    EXPECT_EQ(fixture::readFile(file()), content);

    EXPECT_EQ(audit(true), 0);
    EXPECT_EQ(report, opening + dceMissing + dceAdded + fileOk);
    EXPECT_TRUE(fixture::readFile(file()) ==
                "Client\r\n" + dceLine + content.substr(std::string("Client\r\n").size()));
    EXPECT_EQ(folderContents(), std::vector<std::string>{"tollancli.ini"});
}

} // namespace

namespace {

// What killed repairs left beside the file, and a hundred files of other programs under names
// like the checker's own, take nothing from the next repair: the checker's own are gone
// afterwards, the others are as they were.
TEST_F(ConfigFile, LeftoversNeitherStopARepairNorStay) {
    fixture::writeFile(file(), lacking);
    std::vector<std::string> expected = {"tollancli.ini"};
    for (int i = 0; i < 100; ++i) {
        std::string name = "~pq" + std::to_string(i) + ".tmp";
        fixture::writeFile(file().parent_path() / name, "another program's");
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    for (char role : {'n', 'b'})
        fixture::writeFile(platform::ownName(file().string(), role), "cut off");
    EXPECT_EQ(audit(true), 0);
    EXPECT_EQ(report,
              opening + dceMissing + dceAdded + maxServersLow(0, 2) + maxServersRaised + fileOk);
    EXPECT_EQ(fixture::readFile(file()), lackingRepaired);
    EXPECT_EQ(folderContents(), expected);
}

// A line that another program adds between the read and the rewrite is never lost: nothing is
// written, and the report says why.
TEST_F(ConfigFile, ThatChangesDuringTheCheckIsLeftAsItIs) {
    fixture::writeFile(file(), lacking);
    static std::string appendTo;
    appendTo = file().string();
    static platform::SystemCalls meanwhile = platform::nativeCalls();
    // The other program writes while the new text is being written.
    meanwhile.flush = [](platform::FileHandle handle) -> long {
        std::ofstream(appendTo, std::ios::app | std::ios::binary) << "Server\r\n";
        return platform::nativeCalls().flush(handle);
    };
    platform::useSystemCalls(&meanwhile);
    int result = audit(true);
    platform::useSystemCalls(nullptr);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(report, opening + dceMissing + dceAdded + maxServersLow(0, 2) + maxServersRaised +
                          "    ERROR, the file changed during the check; it is left as it is.\n");
    EXPECT_EQ(fixture::readFile(file()), lacking + "Server\r\n");
    EXPECT_EQ(folderContents(), std::vector<std::string>{"tollancli.ini"});
}

} // namespace
