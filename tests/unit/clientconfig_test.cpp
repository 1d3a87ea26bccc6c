#include "clientconfig/clientconfig.h"
#include "faults.h"
#include "fixture.h"
#include "platform/system.h"
#include "report/context.h"
#include "report/report.h"

#include <gtest/gtest.h>
#include <map>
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
        fixture::Printing printing(context);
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
    EXPECT_EQ(report::fixableCount(context.record), 0);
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
    EXPECT_EQ(report::fixableCount(context.record), c.fixable);
    // What it returns is what its checks left: the tally holds no other count.
    EXPECT_EQ(report::tallyOf(context.record).lumCommunication, c.result);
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
// lock that cannot be taken is a rewrite that cannot be made, a look-up for what a repair cut
// off left changes nothing, a read that fails is a file that cannot be opened, and a rewrite
// that fails at any step keeps the old file whole, says why and counts the repairs again.
TEST_F(ConfigFile, AuditThatFailsAtAnyCallKeepsTheOldFile) {
    const std::string repairs = dceMissing + dceAdded + maxServersLow(0, 2) + maxServersRaised;
    const std::string unwritten =
        opening + repairs +
        "    ERROR, unable to write c:\\gw\\bin\\tollancli.ini; the file is unchanged.\n"
        "      " +
        platform::failureText(platform::errorIoDevice) + "\n";
    struct Outcome {
        std::string report;
        int result;
        int seen = 0;
    } outcomes[] = {
        {unwritten, 2},
        {opening + repairs + fileOk, 0},
        {opening + "    The file exists, but it cannot be opened.\n", 1},
        {opening + repairs + "    ERROR, unable to open c:\\gw\\bin\\tollancli.ini for output.\n",
         2},
        {unwritten, 2},
    };
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    // The outcomes come in this order: locking, reading, opening, writing.
    std::size_t phase = 0;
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
        EXPECT_EQ(fixture::readFile(file()), phase == 1 ? lackingRepaired : lacking);
        EXPECT_EQ(folderContents(), std::vector<std::string>{"tollancli.ini"});
    }
    EXPECT_EQ(outcomes[0].seen, 1); // the lock
    EXPECT_EQ(outcomes[1].seen, 1); // the look-up of the backup name
    EXPECT_GE(outcomes[2].seen, 2); // open, read at the least
    EXPECT_GE(outcomes[3].seen, 1); // open
    // Look for a backup, create, write, look again, read the old text for the record, write
    // the record, put in place at the least.
    EXPECT_GE(outcomes[4].seen, 8);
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

// The files of the checker's own beside the configuration, by role, as it names them.
fs::path own(const fs::path& file, char role) {
    return platform::ownName(file.string(), role);
}

// Kills a replacement of `file` with the new text `text` step by step until one leaves the old
// text under the backup name, as a kill between the two moves of Wine's ReplaceFile does: what
// a repair that was cut off leaves, made as it makes it.
void killReplacementHalfWay(const fs::path& file, const std::string& text) {
    const std::string old = fixture::readFile(file);
    for (int n = 1; n < 100; ++n) {
        faults::armKill(n);
        platform::replaceFile(configPath.c_str(), text);
        faults::armKill(0);
        if (fs::exists(own(file, 'b')))
            return;
        for (char role : {'n', 'm'})
            fs::remove(own(file, role));
        fixture::writeFile(file, old);
    }
    FAIL() << "no kill left a backup";
}

// Every file below `folder` with its bytes, links as what they name, folders as such.
std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(entry.path(), folder).string();
        found[name] = entry.is_symlink()     ? "-> " + fs::read_symlink(entry.path()).string()
                      : entry.is_directory() ? "(folder)"
                                             : fixture::readFile(entry.path());
    }
    return found;
}

// What killed repairs left beside the file, and a hundred files of other programs under names
// like the checker's own, take nothing from the next repair: the checker's own are gone
// afterwards, the old text put back first, and the others are as they were.
TEST_F(ConfigFile, LeftoversNeitherStopARepairNorStay) {
    fixture::writeFile(file(), lacking);
    killReplacementHalfWay(file(), "cut off");
    std::vector<std::string> expected = {"tollancli.ini"};
    for (int i = 0; i < 100; ++i) {
        std::string name = "~pq" + std::to_string(i) + ".tmp";
        fixture::writeFile(file().parent_path() / name, "another program's");
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(audit(true), 0);
    EXPECT_EQ(report, opening + "    The file was put back from " +
                          platform::backupName(configPath) +
                          ", where a repair that was cut off had left it.\n" + dceMissing +
                          dceAdded + maxServersLow(0, 2) + maxServersRaised + fileOk);
    EXPECT_EQ(fixture::readFile(file()), lackingRepaired);
    EXPECT_EQ(folderContents(), expected);
}

// A file under the name of the checker's backup is put back only by -f, only for the old text
// that a repair that was cut off left, proved by the record it wrote: a plain file of the size
// and sum that the record gives. Any other (planted, changed since, a link, a folder) stays
// where it is, in every run, and the report names it; a run without -f changes nothing on
// disk.
struct BackupCase {
    const char* what;
    bool fix;
    bool killed; // the backup and its record come from a replacement that was cut off
    void (*plant)(const fs::path& backup); // then this is done to the backup, when given
    bool configThere;
    std::string report; // between the opening line and the rest of the audit's report
    bool restored;
};

void PrintTo(const BackupCase& c, std::ostream* out) {
    *out << c.what;
}

class Backup : public ConfigFile, public testing::WithParamInterface<BackupCase> {};

const std::string backupPath = platform::backupName(configPath);
const std::string waiting =
    "    A repair that was cut off left the file as " + backupPath + "; -f puts it back.\n";
const std::string putBack = "    The file was put back from " + backupPath +
                            ", where a repair that was cut off had left it.\n";
const std::string leftAlone =
    "    " + backupPath +
    " is left as it is: no repair of this checker is known to have left it.\n";

void plantFile(const fs::path& backup) {
    fixture::writeFile(backup, lacking);
}
void changeByte(const fs::path& backup) {
    std::string text = fixture::readFile(backup);
    text[0] = '#';
    fixture::writeFile(backup, text);
}
void linkToCopy(const fs::path& backup) {
    fs::path elsewhere = backup.parent_path().parent_path() / "elsewhere.ini";
    fs::rename(backup, elsewhere);
    fs::create_symlink(elsewhere, backup);
}
void makeFolder(const fs::path& backup) {
    fs::remove(backup);
    fs::create_directory(backup);
}

TEST_P(Backup, IsPutBackOnlyWithFixAndProof) {
    const BackupCase& c = GetParam();
    const fs::path backup = own(file(), 'b');
    fixture::writeFile(file(), lacking);
    if (c.killed)
        killReplacementHalfWay(file(), "new text");
    else
        fs::remove(file());
    if (c.plant)
        c.plant(backup);
    if (c.configThere && !fs::exists(file()))
        fixture::writeFile(file(), lacking);
    const auto before = tree(drives);

    audit(c.fix);
    const std::string missing = "    The file does not exist.  Configuration NOT correct.\n";
    if (c.restored) {
        EXPECT_EQ(report, opening + c.report + dceMissing + dceAdded + maxServersLow(0, 2) +
                              maxServersRaised + fileOk);
        EXPECT_EQ(fixture::readFile(file()), lackingRepaired);
        EXPECT_EQ(folderContents(), std::vector<std::string>{"tollancli.ini"});
        return;
    }
    if (!c.configThere)
        EXPECT_EQ(report, opening + c.report + missing);
    else
        EXPECT_TRUE(report.starts_with(opening + c.report)) << report;
    auto after = tree(drives);
    if (c.configThere && c.fix) {
        // The repair is refused rather than overwrite what stands under the backup name.
        EXPECT_NE(report.find("; the file is unchanged.\n      " +
                              platform::failureText(platform::errorFileExists) + "\n"),
                  std::string::npos)
            << report;
    }
    // -f removes only the new text that never stood under the file's name.
    auto expected = before;
    if (c.fix)
        expected.erase(fs::relative(own(file(), 'n'), drives).string());
    EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(
    ConfigFile, Backup,
    testing::Values(
        BackupCase{"left by a repair cut off, without -f", false, true, nullptr, false, waiting,
                   false},
        BackupCase{"left by a repair cut off, with -f", true, true, nullptr, false, putBack, true},
        BackupCase{"planted, without -f", false, false, plantFile, false, leftAlone, false},
        BackupCase{"planted, with -f", true, false, plantFile, false, leftAlone, false},
        BackupCase{"changed since it was left", true, true, changeByte, false, leftAlone, false},
        BackupCase{"a link to the old text", true, true, linkToCopy, false, leftAlone, false},
        BackupCase{"a folder", true, true, makeFolder, false, leftAlone, false},
        BackupCase{"planted beside the file, without -f", false, false, plantFile, true, leftAlone,
                   false},
        BackupCase{"planted beside the file, with -f", true, false, plantFile, true, leftAlone,
                   false}),
    fixture::CaseName());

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
