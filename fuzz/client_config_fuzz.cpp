// Any bytes as the client configuration file, audited without and then with fix mode. Nothing
// may crash, hang or read out of bounds; without fix mode the file stays as it was; with it,
// either the file stays as it was or the rewrite keeps every line it had, in order, with
// CR LF after each, and adds only the two repair lines, one for each problem it repaired.
#include "clientconfig/clientconfig.h"
#include "platform/platform.h"
#include "report/context.h"
#include "report/report.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string root;   // the drive tree
std::string folder; // c:\gw
std::string file;
const std::string configPath = "c:\\gw\\tollancli.ini";

const std::string dceLine = "   DceCellDirectory = N         ; Do not check for DCE on the system";

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "client_config_fuzz: %s\n", what);
        std::abort();
    }
}

void removeTree() {
    ::unlink(file.c_str());
    ::rmdir(folder.c_str());
    ::rmdir((root + "/c").c_str());
    ::rmdir(root.c_str());
}

std::string readBack(ino_t& inode) {
    std::string bytes;
    int fd = ::open(file.c_str(), O_RDONLY);
    check(fd >= 0, "the file is gone");
    struct stat status;
    check(::fstat(fd, &status) == 0, "fstat");
    inode = status.st_ino;
    char chunk[65536];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, static_cast<std::size_t>(got));
    ::close(fd);
    return bytes;
}

// The file must be alone in its folder: a rewrite leaves nothing behind.
void checkAlone() {
    DIR* dir = ::opendir(folder.c_str());
    check(dir != nullptr, "opendir");
    int entries = 0;
    while (dirent* entry = ::readdir(dir))
        entries +=
            std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..";
    ::closedir(dir);
    check(entries == 1, "a stray file beside the configuration");
}

// The lines of the file as text mode reads them: a carriage return before a line feed is
// dropped; a last line without a line feed is a line too.
std::vector<std::string> textLines(std::string_view bytes) {
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    }
    return lines;
}

bool isMaxServersRepair(std::string_view line, int servers) {
    return line == "   MaxServers = " + std::to_string(servers) +
                       "               ; Maximum server connections";
}

// True when `after` holds the lines of `before` in order, less the one at `skip` (none: npos),
// and besides them only repair lines, at most one of each kind, `added` of them.
bool keepsLines(const std::vector<std::string>& before, std::size_t skip,
                const std::vector<std::string>& after, bool dceAllowed, int servers, int& added) {
    bool dce = false;
    bool maxServers = false;
    std::size_t i = 0;
    for (const std::string& line : after) {
        i += i == skip;
        if (i < before.size() && line == before[i]) {
            ++i;
        } else if (!dce && dceAllowed && line == dceLine) {
            dce = true;
        } else if (!maxServers && isMaxServersRepair(line, servers)) {
            maxServers = true;
        } else {
            return false;
        }
    }
    i += i == skip;
    added = dce + maxServers;
    // A replaced line gives way to the MaxServers line only.
    return i == before.size() && (skip == std::string::npos || maxServers);
}

// The rewrite keeps the original lines in order, with CR LF after each, less perhaps one line
// that mentions MaxServers, which the MaxServers repair replaces; it adds only the repair
// lines, `repairs` of them.
void checkRewrite(std::string_view original, std::string_view rewritten, int repairs) {
    check(!rewritten.empty() && rewritten.back() == '\n', "rewrite without a last line end");
    std::vector<std::string> after;
    for (std::string_view rest = rewritten; !rest.empty();) {
        std::size_t end = rest.find('\n');
        check(end > 0 && rest[end - 1] == '\r', "a line end without its carriage return");
        after.emplace_back(rest.substr(0, end - 1));
        rest.remove_prefix(end + 1);
    }
    auto before = textLines(original);
    int servers = 0;
    bool dceFound = false;
    std::vector<std::size_t> replaceable;
    for (std::size_t i = 0; i < before.size(); ++i) {
        servers += before[i].starts_with("Server");
        dceFound = dceFound || before[i].find("DceCellDirectory = N") != std::string::npos;
        if (before[i].find("MaxServers") != std::string::npos)
            replaceable.push_back(i);
    }
    int added = 0;
    bool kept =
        keepsLines(before, std::string::npos, after, !dceFound, servers, added) && added == repairs;
    for (std::size_t i = 0; !kept && i < replaceable.size(); ++i)
        kept = keepsLines(before, replaceable[i], after, !dceFound, servers, added) &&
               added == repairs;
    check(kept, "the rewrite lost, moved or changed a line, or added another");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory where the system has it: the rewrite flushes the file to disk each time.
    struct stat shm;
    root = ::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
    root += "/prereq-fuzz-XXXXXX";
    check(::mkdtemp(root.data()) != nullptr, "mkdtemp");
    folder = root + "/c/gw";
    file = folder + "/tollancli.ini";
    check(::mkdir((root + "/c").c_str(), 0700) == 0, "mkdir");
    check(::mkdir(folder.c_str(), 0700) == 0, "mkdir");
    ::setenv("PREREQ_DRIVES", root.c_str(), 1);
    ::unsetenv("PREREQ_REGISTRY");
    std::string error;
    check(platform::start(error), "platform start");
    std::atexit(removeTree);
    // The report is not examined here, and writing it would only slow the run.
    check(std::freopen("/dev/null", "w", stdout) != nullptr, "freopen");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view original(reinterpret_cast<const char*>(data), size);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    check(fd >= 0 && ::write(fd, data, size) == static_cast<ssize_t>(size) && ::close(fd) == 0,
          "writing the input");

    CheckContext report;
    int found = auditClientConfiguration(report, configPath);
    int fixable = report::fixableCount(report.record);
    int snaServers = report.snaServerCount;
    ino_t inode;
    check(readBack(inode) == original, "the audit without fix mode changed the file");
    checkAlone();
    check(found >= 0 && found <= 3 && fixable >= 0 && fixable <= 2 && fixable <= found,
          "counts out of range");

    CheckContext repair;
    repair.options.fixProblems = true;
    int left = auditClientConfiguration(repair, configPath);
    check(report::fixableCount(repair.record) == 0 && repair.snaServerCount == snaServers,
          "counts differ in fix mode");
    ino_t newInode;
    std::string after = readBack(newInode);
    checkAlone();
    if (newInode == inode) {
        check(after == original, "the file changed but was not replaced");
        check(left == found, "a repair counted but not written");
    } else {
        check(left < found && found - left <= fixable, "a rewrite without a repair counted");
        checkRewrite(original, after, found - left);
        // A repair reported as made is one that the next run sees. The replaced MaxServers line
        // may have been the one that mentioned "DceCellDirectory = N", which then goes with it.
        auto mentionsDce = [](std::string_view text) {
            return text.find("DceCellDirectory = N") != std::string_view::npos;
        };
        bool dceLost = mentionsDce(original) && !mentionsDce(after);
        CheckContext next;
        check(auditClientConfiguration(next, configPath) == left + dceLost,
              "the next run finds a repaired problem");
    }
    return 0;
}
