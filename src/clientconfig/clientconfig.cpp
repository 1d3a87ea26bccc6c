#include "clientconfig/clientconfig.h"

#include "checks/check-id.h"
#include "report/context.h"
#include "report/report.h"
#include "sys/queries.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>
#include <vector>

using report::endLine;
using report::Outcome;
using report::say;

namespace {

// The gateway's own default server, which does not count as a server of the user's.
constexpr std::string_view defaultServerHost = "tollan.example.com";

constexpr std::size_t notFound = std::string::npos;

bool namesDefaultServer(std::string_view line) {
    constexpr std::string_view netName = "   NetName = ";
    return line.starts_with(netName) && line.substr(netName.size()).starts_with(defaultServerHost);
}

// White space as the C library's scan functions know it.
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number of a line that reads, from its start, as the scan " MaxServers = %d" takes
// it: any white space (or none) where the pattern has a blank, then a decimal integer with
// an optional sign; whatever follows is ignored. Out of range, the number is clamped.
std::optional<int> scanMaxServers(std::string_view line) {
    std::size_t at = 0;
    auto skipSpace = [&] {
        while (at < line.size() && isSpace(line[at]))
            ++at;
    };
    auto skipWord = [&](std::string_view word) {
        if (!line.substr(at).starts_with(word))
            return false;
        at += word.size();
        return true;
    };
    skipSpace();
    if (!skipWord("MaxServers"))
        return std::nullopt;
    skipSpace();
    if (!skipWord("="))
        return std::nullopt;
    skipSpace();
    bool negative = at < line.size() && line[at] == '-';
    if (at < line.size() && (line[at] == '-' || line[at] == '+'))
        ++at;
    if (at == line.size() || !isDigit(line[at]))
        return std::nullopt;
    long long magnitude = 0;
    for (; at < line.size() && isDigit(line[at]); ++at)
        magnitude = std::min(magnitude * 10 + (line[at] - '0'), -static_cast<long long>(INT_MIN));
    return static_cast<int>(negative ? -magnitude : std::min<long long>(magnitude, INT_MAX));
}

// Where the line below the first line that begins with "Client" starts; notFound when no
// line does.
std::size_t belowClientLine(const std::string& text) {
    std::size_t below = notFound;
    forEachLine(text, [&](std::size_t start, std::string_view line) {
        if (!line.starts_with("Client"))
            return true;
        below = std::min(start + line.size() + 1, text.size());
        return false;
    });
    return below;
}

bool addDceSetting(std::string& configText) {
    std::size_t place = belowClientLine(configText);
    if (place == notFound)
        return false;
    configText.insert(place,
                      "   DceCellDirectory = N         ; Do not check for DCE on the system\n");
    return true;
}

// Where the last line of `text` that reads as a MaxServers setting begins, and its value: the
// line whose value the audit takes.
struct MaxServersSetting {
    std::size_t start;
    int value;
};
std::optional<MaxServersSetting> lastMaxServersSetting(const std::string& text) {
    std::optional<MaxServersSetting> last;
    forEachLine(text, [&](std::size_t start, std::string_view line) {
        if (line.find("MaxServers") != notFound)
            if (auto value = scanMaxServers(line))
                last = MaxServersSetting{start, *value};
        return true;
    });
    return last;
}

// Replaces the line that begins at `start`, its line feed included, with `line`.
void replaceLine(std::string& text, std::size_t start, const std::string& line) {
    std::size_t end = text.find('\n', start);
    text.replace(start, end == notFound ? notFound : end + 1 - start, line);
}

// Puts the MaxServers line in place of the first "   MaxServers = " key line, or else below
// the Client line. When the audit would still read a lower value from a later line (a
// setting of another form, or a second one), that line is the one replaced instead: a repair
// that the next run does not see is no repair.
bool setMaxServers(std::string& configText, int serverCount) {
    const std::string setting = "   MaxServers = " + std::to_string(serverCount) +
                                "               ; Maximum server connections\n";
    std::string edited = configText;
    std::size_t place = edited.find("\n   MaxServers = ");
    if (place != notFound)
        replaceLine(edited, place + 1, setting);
    else if ((place = belowClientLine(edited)) != notFound)
        edited.insert(place, setting);
    if (place != notFound && lastMaxServersSetting(edited)->value >= serverCount) {
        configText = std::move(edited);
        return true;
    }
    auto last = lastMaxServersSetting(configText);
    if (!last)
        return false;
    replaceLine(configText, last->start, setting);
    return true;
}

// What recoverFile found beside the configuration, in one line where there is anything to say.
void reportRecovery(CheckContext& context, const std::string& path, platform::Recovery recovery) {
    switch (recovery) {
    case platform::Recovery::restored:
        say(context, "    The file was put back from ");
        say(context, platform::backupName(path));
        say(context, ", where a repair that was cut off had left it.\n");
        break;
    case platform::Recovery::notRestored:
        say(context, "    A repair that was cut off left the file as ");
        say(context, platform::backupName(path));
        say(context, ", and it cannot be put back.\n");
        break;
    case platform::Recovery::restorable:
        say(context, "    A repair that was cut off left the file as ");
        say(context, platform::backupName(path));
        say(context, "; -f puts it back.\n");
        break;
    case platform::Recovery::leftAlone:
        say(context, "    ");
        say(context, platform::backupName(path));
        say(context, " is left as it is: no repair of this checker is known to have left it.\n");
        break;
    case platform::Recovery::nothing:
    case platform::Recovery::cleaned:
        break;
    }
}

} // namespace

int auditClientConfiguration(CheckContext& context, const std::string& path, bool writable) {
    report::check(context, CheckId::gatewayConfigFile);
    // The audit's checks, from this one on.
    const std::vector<report::CheckRecord>& checks = context.record.sections.back().checks;
    const std::size_t first = checks.size() - 1;
    auto problemsLeft = [&] {
        return static_cast<int>(
            std::count_if(checks.begin() + first, checks.end(), report::countsAsProblem));
    };
    report::fact(context, "path", path);
    say(context, "  Checking configuration file ");
    say(context, path);
    endLine(context);
    if (pathTooLong(path)) {
        say(context, "    The path is too long to check.  Configuration NOT checked.\n");
        report::setOutcome(context, Outcome::problem);
        return 1;
    }
    // Held from before the file is read until it is written: another run of the checker with
    // -f meanwhile neither writes the file nor takes this run's files for leftovers. A run that
    // cannot take it only reports, and its repair is one that could not be written.
    platform::RepairLock lock;
    long locked = writable && context.options.fixProblems ? lock.take(path.c_str()) : 0;
    // Before the file is read: a repair that was cut off (a kill) may have left its old text
    // under another name. Only -f puts it back.
    if (writable && locked == 0)
        reportRecovery(context, path,
                       platform::recoverFile(path.c_str(), context.options.fixProblems, true));

    int serverCount = 0;
    int snaServers = 0;
    int defaultServerCount = 0;
    int maxServers = 0;
    bool dceSettingFound = false;
    // Only a repair needs the file's text: a run that only reports never holds the file.
    std::string configText;
    platform::FileVersion version;
    auto takeLine = [&](std::string_view line) {
        if (line.starts_with("Server"))
            ++serverCount;
        if (line.starts_with("   Protocol = SNA"))
            ++snaServers;
        if (namesDefaultServer(line))
            ++defaultServerCount;
        if (line.find("MaxServers") != notFound)
            if (auto value = scanMaxServers(line))
                maxServers = *value;
        if (line.find("DceCellDirectory = N") != notFound)
            dceSettingFound = true;
        if (context.options.fixProblems) {
            configText += line;
            configText += '\n';
        }
    };
    bool read = readTextLines(path, configurationCeiling, takeLine, &version);
    // A file that could not be read to its end counts nothing of what was read before.
    if (!read) {
        if (fileExists(path))
            say(context, "    The file exists, but it cannot be opened.\n");
        else
            say(context, "    The file does not exist.  Configuration NOT correct.\n");
        report::setOutcome(context, Outcome::problem);
        return 1;
    }
    context.snaServerCount += snaServers;

    // The checks whose repair is made in the text, to be written.
    std::vector<CheckId> repaired;
    report::check(context, CheckId::gatewayConfigDceCellDirectory);
    report::fact(context, "path", path);
    if (!dceSettingFound) {
        say(context, "    The client section is missing \"DceCellDirectory = N\".\n");
        report::setOutcome(context, Outcome::problem);
        if (!context.options.fixProblems) {
            report::fixable(context);
        } else {
            say(context, "    Attempting to add \"DceCellDirectory = N\".");
            if (addDceSetting(configText)) {
                repaired.push_back(CheckId::gatewayConfigDceCellDirectory);
                say(context, "   OK\n");
                report::setOutcome(context, Outcome::repaired);
            } else {
                say(context, " Client section not found.\n");
                report::setOutcome(context, Outcome::repairFailed);
            }
        }
    }

    report::check(context, CheckId::gatewayConfigServers);
    report::fact(context, "path", path);
    if (serverCount == 0) {
        say(context, "    There are no Server definitions.\n");
        report::setOutcome(context, Outcome::problem);
    } else if (defaultServerCount >= serverCount) {
        say(context, "    The only server definition is the default \"");
        say(context, defaultServerHost);
        say(context, "\".\n");
        report::setOutcome(context, Outcome::problem);
    }

    report::check(context, CheckId::gatewayConfigMaxServers);
    report::fact(context, "path", path);
    report::fact(context, "found", std::to_string(maxServers));
    report::fact(context, "required", std::to_string(serverCount));
    if (serverCount > maxServers) {
        say(context, "    MaxServers = ");
        say(context, maxServers);
        say(context, ", but the number of Server definitions is ");
        say(context, serverCount);
        say(context, ".\n");
        report::setOutcome(context, Outcome::problem);
        if (!context.options.fixProblems) {
            report::fixable(context);
        } else {
            say(context, "    Attempting to increase MaxServers.");
            if (setMaxServers(configText, serverCount)) {
                repaired.push_back(CheckId::gatewayConfigMaxServers);
                say(context, "   OK\n");
                report::setOutcome(context, Outcome::repaired);
            } else {
                say(context, " Unable to modify MaxServers.\n");
                report::setOutcome(context, Outcome::repairFailed);
            }
        }
    }

    if (!repaired.empty()) {
        // The repairs count where they were found; this check only carries the rewrite.
        report::check(context, CheckId::gatewayConfigRewrite);
        report::fact(context, "path", path);
        report::setOutcome(context, Outcome::repaired);
        bool written = false;
        long error = 0;
        // A file that no registry value named is never written: it is the repair that could
        // not be made.
        auto result = !writable     ? platform::ReplaceResult::cannotOpen
                      : locked != 0 ? platform::ReplaceResult::writeFailed
                                    : replaceTextFile(path, configText, &version, &error);
        if (locked != 0)
            error = locked;
        switch (result) {
        case platform::ReplaceResult::replaced:
            written = true;
            break;
        case platform::ReplaceResult::cannotOpen:
            say(context, "    ERROR, unable to open ");
            say(context, path);
            say(context, " for output.\n");
            break;
        case platform::ReplaceResult::writeFailed:
            say(context, "    ERROR, unable to write ");
            say(context, path);
            say(context, "; the file is unchanged.\n      ");
            say(context, platform::failureText(error));
            endLine(context);
            break;
        case platform::ReplaceResult::changed:
            say(context, "    ERROR, the file changed during the check; it is left as it is.\n");
            break;
        }
        if (!written) {
            report::setOutcome(context, Outcome::repairFailed);
            for (CheckId check : repaired)
                report::revise(context, check, Outcome::repairFailed);
        }
    }

    int left = problemsLeft();
    if (left == 0) {
        report::note(context, CheckId::gatewayConfigVerdict);
        say(context, "    The configuration file is OK.\n");
    }
    return left;
}
