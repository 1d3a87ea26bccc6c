/*
 * Builds a check's remedy for this workstation from its catalog entry and the run's recorded
 * facts: the folders and version that other checks recorded replace their placeholders in the
 * remedy words and in the command. The command is kept only when every value it would name passes
 * the rules of cmd-quoting.h; otherwise the words say why it is left out. Each placeholder left
 * unreplaced because its value was not read gets a sentence saying where that value lives.
 */
#include "checks/remedy.h"

#include "checks/catalog.h"
#include "checks/check-id.h"
#include "checks/cmd-quoting.h"
#include "platform/platform.h"
#include "report/report.h"

#include <algorithm>
#include <string_view>

namespace {

// A placeholder with the text that replaces it; for the version, that text includes the
// backslashes of its placeholder.
struct Known {
    std::string_view placeholder;
    std::string value;
    bool folder; // else a key's name
};

// `text` with each placeholder of `known` replaced, in one pass: a value that holds a
// placeholder's name is never replaced again. Sets `used` for each placeholder replaced.
std::string substitute(std::string_view text, const std::vector<Known>& known,
                       std::vector<bool>& used) {
    std::string result;
    while (!text.empty()) {
        // At each position, the first entry whose placeholder begins the text wins, and the scan
        // moves past the placeholder, so an inserted value is never scanned again: with <JavaHome>
        // as "C:\jdk", "<JavaHome>\bin" gives "C:\jdk\bin".
        auto match = std::find_if(known.begin(), known.end(), [&](const Known& each) {
            return text.starts_with(each.placeholder);
        });
        if (match == known.end()) {
            result += text.front();
            text.remove_prefix(1);
            continue;
        }
        result += match->value;
        used[static_cast<std::size_t>(match - known.begin())] = true;
        text.remove_prefix(match->placeholder.size());
    }
    return result;
}

} // namespace

ConcreteRemedy concreteRemedy(CheckId check, const report::RunRecord& record) {
    const CatalogEntry& entry = checkDefinition(check);
    // No command yet; the configuration lines are copied from the catalog as they are.
    ConcreteRemedy remedy{{}, std::nullopt, entry.configLines};

    // Each placeholder's value as the check that read it recorded it. Brisola's version names
    // its key; it stands in a key's path, between backslashes.
    const std::pair<std::string_view, std::string_view> values[] = {
        {"<BASE_DIR>", report::factOf(record, CheckId::baseProductVersion, "folder")},
        {"<JavaHome>", report::factOf(record, CheckId::jdkVersion, "folder")},
        {"<Directory>", report::factOf(record, CheckId::ideDirectory, "folder")},
        {"<Installation Directory>", report::factOf(record, CheckId::gatewayVersion, "folder")},
        {"\\<CurrentVersion>\\", report::factOf(record, CheckId::ideVersion, "version")},
    };
    std::vector<Known> known;
    for (auto [placeholder, value] : values) {
        // An empty fact gives no entry, so its placeholder stays in the text and is explained at
        // the end.
        if (value.empty())
            continue;
        bool folder = placeholder.front() != '\\';
        // The version placeholder includes its backslashes, so its value is wrapped in them:
        // version "3.1" becomes "\3.1\".
        std::string text = folder ? "" : "\\";
        text += value;
        if (!folder)
            text += '\\';
        known.push_back({placeholder, std::move(text), folder});
    }
    std::vector<bool> inText(known.size());
    remedy.text = substitute(entry.remedy, known, inText);
    std::vector<bool> inCommand(known.size());
    std::string command = substitute(entry.command, known, inCommand);
    // The rules of checks/cmd-quoting.h, for each value that the command would name.
    bool characters = true, folders = true;
    for (std::size_t i = 0; i < known.size(); ++i) {
        // Only values that landed in the command are tested; the words need no quoting.
        if (!inCommand[i])
            continue;
        characters = characters && typedAsItIs(platform::toUtf8(known[i].value));
        // Only folder values must be names that a command may use; the version is exempt from this
        // rule.
        folders = folders && (!known[i].folder || commandMayName(known[i].value));
    }
    // If either test fails, the command stays none, and both reasons may be appended below.
    if (!command.empty() && characters && folders)
        remedy.command = std::move(command);
    if (!characters)
        remedy.text += " No command is given: a folder or version that it would name holds a "
                       "double quote, a %, a control character or an invisible one that formats "
                       "text, which a console would not take as it is or would show otherwise "
                       "than it runs.";
    if (!folders)
        remedy.text += " No command is given: a folder that it would name is no full path on a "
                       "drive of this workstation (C:\\...) but a relative one, a network share, "
                       "a pipe, a device or a path with a wildcard, which a command must not "
                       "name.";

    // A placeholder that is left stands for a value this run did not read: say where it is.
    for (const CatalogPlaceholder& placeholder : catalogPlaceholders()) {
        std::string_view name = placeholder.name, key = placeholder.key;
        auto given = std::find_if(std::begin(values), std::end(values),
                                  [&](const auto& each) { return each.first == name; });
        // The search is in the catalog's own text, and the command counts only when it was kept.
        bool named = entry.remedy.find(name) != std::string::npos ||
                     (remedy.command && entry.command.find(name) != std::string::npos);
        // A catalog placeholder missing from the values table is never explained here.
        if (named && given != std::end(values) && given->second.empty())
            remedy.text += std::string(" ") + placeholder.name + " stands for the value `" +
                           placeholder.value + "` of `" + placeholder.key + "`" +
                           (key.find("<CurrentVersion>") != std::string_view::npos
                                ? " (`<CurrentVersion>`: the value CurrentVersion of the key "
                                  "above it)"
                                : "") +
                           ", which this run did not read.";
    }
    return remedy;
}
