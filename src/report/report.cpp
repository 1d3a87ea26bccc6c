#include "report/report.h"

#include "platform/platform.h"

#include <algorithm>
#include <ctime>
#include <string>

namespace report {

namespace {

struct CheckRecord {
    const char* id;
    Category category;
    Outcome outcome;
    bool fixable;
    std::string text; // as printed, line ends included
};

struct SectionRecord {
    const char* id;
    std::string_view heading;
    std::vector<CheckRecord> checks;
};

// What the JSON view keeps of a run.
struct Records {
    std::string warnings; // printed before the first section
    std::vector<SectionRecord> sections;
    std::string debug;
    // Printed in a section before its first check: no section prints so, and a test that
    // compares the document with the text report finds it missing.
    std::string unassigned;
};

bool json = false;
Records records;
std::string started; // UTC, ISO 8601
// The open check's category, in both views: problem() counts in it.
Category openCategory = Category::none;

CheckRecord* openCheck() {
    if (!json || records.sections.empty() || records.sections.back().checks.empty())
        return nullptr;
    return &records.sections.back().checks.back();
}

int* counterOf(ProblemTally& tally, Category category) {
    switch (category) {
    case Category::qixRuntime:
        return &tally.qixRuntime;
    case Category::qixDevelopment:
        return &tally.qixDevelopment;
    case Category::lumCommunication:
        return &tally.lumCommunication;
    case Category::sovCommunication:
        return &tally.sovCommunication;
    case Category::appcCommunication:
        return &tally.appcCommunication;
    case Category::none:
        break;
    }
    return nullptr;
}

void beginCheck(const char* id, Category category, Outcome outcome) {
    openCategory = category;
    if (!json)
        return;
    auto& checks = records.sections.back().checks;
    checks.push_back({id, category, outcome, false, {}});
    collectInto(&checks.back().text);
}

// As a JSON literal.
const char* literalOf(Outcome outcome) {
    switch (outcome) {
    case Outcome::ok:
        return "\"ok\"";
    case Outcome::problem:
        return "\"problem\"";
    case Outcome::repaired:
        return "\"repaired\"";
    case Outcome::repairFailed:
        return "\"repair-failed\"";
    case Outcome::info:
        break;
    }
    return "\"info\"";
}

// The document is written by hand, a piece at a time: built as a tree in a JSON library and
// written from it, it made a run a fifth slower than the text report (bench/run).

// A comma, unless what comes is the first member or element. `out` is empty only after
// what it held was written, and never ends with an opening bracket then.
void separate(std::string& out) {
    if (out.empty() || (out.back() != '{' && out.back() != '['))
        out += ',';
}

void member(std::string& out, const char* name) {
    separate(out);
    out += '"';
    out += name;
    out += "\":";
}

// `text`, in the system's code page, as a JSON string in UTF-8. Every control character is
// escaped: C0, DEL, and C1, which UTF-8 writes as 0xC2 and a byte from 0x80 to 0x9F.
void appendString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    // ASCII is the same in every code page, and nearly all of a report.
    std::string converted;
    if (std::any_of(text.begin(), text.end(), [](char c) { return c & 0x80; }))
        text = converted = platform::toUtf8(text);
    out += '"';
    std::size_t plain = 0; // where the bytes not yet written begin
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        bool c1 =
            c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (!c1 && c >= 0x20 && c != 0x7F && c != '"' && c != '\\')
            continue;
        out.append(text, plain, i - plain);
        if (c1)
            c = static_cast<unsigned char>(text[++i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
        plain = i + 1;
    }
    out.append(text, plain);
    out += '"';
}

void appendBool(std::string& out, const char* name, bool value) {
    member(out, name);
    out += value ? "true" : "false";
}

void appendNumber(std::string& out, const char* name, int value) {
    member(out, name);
    out += std::to_string(value);
}

// The report's lines in `text`, without their leading blanks and line ends, as an array;
// blank lines are left out.
void appendLines(std::string& out, const char* name, std::string_view text) {
    member(out, name);
    out += '[';
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        if (line.empty())
            continue;
        separate(out);
        appendString(out, line);
    }
    out += ']';
}

std::string utcNow() {
    std::time_t now = std::time(nullptr);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

} // namespace

const char* jsonLiteral(Category category) {
    switch (category) {
    case Category::qixRuntime:
        return "\"qix-runtime\"";
    case Category::qixDevelopment:
        return "\"qix-development\"";
    case Category::lumCommunication:
        return "\"lum-communication\"";
    case Category::sovCommunication:
        return "\"sov-communication\"";
    case Category::appcCommunication:
        return "\"appc-communication\"";
    case Category::none:
        break;
    }
    return "null";
}

void startReport(bool asJson) {
    json = asJson;
    records = {};
    openCategory = Category::none;
    collectInto(json ? &records.warnings : nullptr);
    printUtf8(json);
    if (json)
        started = utcNow();
}

void section(const char* id, const char* heading) {
    openCategory = Category::none;
    if (json) {
        records.sections.push_back({id, heading, {}});
        collectInto(&records.unassigned);
        return;
    }
    print(heading);
    flush();
    if (!runOptions.noPause)
        platform::sleepMilliseconds(211);
}

void check(const char* id, Category category) {
    beginCheck(id, category, Outcome::ok);
}

void note(const char* id) {
    beginCheck(id, Category::none, Outcome::info);
}

void setOutcome(Outcome outcome) {
    if (CheckRecord* open = openCheck())
        open->outcome = outcome;
}

void problem(ProblemTally& tally) {
    if (int* counter = counterOf(tally, openCategory))
        ++*counter;
    setOutcome(Outcome::problem);
}

void fixable() {
    ++fixableCount;
    if (CheckRecord* open = openCheck())
        open->fixable = true;
}

void revise(const char* id, Outcome outcome) {
    if (!json || records.sections.empty())
        return;
    for (CheckRecord& record : records.sections.back().checks)
        if (std::string_view(record.id) == id)
            record.outcome = outcome;
}

void debugHeading() {
    if (json) {
        collectInto(&records.debug);
        return;
    }
    print("===============================================================\n");
    print("DEBUG OUTPUT\n\n");
}

void writeDocument(const CheckContext& context,
                   const std::vector<std::string_view>& unknownOptions) {
    collectInto(nullptr);
    // Written a piece at a time from one small buffer: on this kind of machine a fresh page
    // of memory costs more than a write.
    std::string out;
    out.reserve(2048);
    out += "{\"schema\":1,\"program\":\"prereq\",\"version\":\"2.0\"";
    member(out, "computer");
    appendString(out, platform::computerName());
    member(out, "started");
    appendString(out, started);
    member(out, "options");
    out += '{';
    appendBool(out, "fixProblems", runOptions.fixProblems);
    appendBool(out, "debugDump", runOptions.debugDump);
    appendBool(out, "noPause", runOptions.noPause);
    appendBool(out, "showHelp", runOptions.showHelp);
    appendBool(out, "json", runOptions.json);
    out += '}';
    member(out, "unknownOptions");
    out += '[';
    for (std::string_view option : unknownOptions) {
        separate(out);
        appendString(out, option);
    }
    out += ']';
    appendLines(out, "warnings", records.warnings);
    member(out, "sections");
    out += '[';
    for (const SectionRecord& section : records.sections) {
        separate(out);
        std::string_view title = section.heading;
        while (title.ends_with('\n'))
            title.remove_suffix(1);
        out += "{\"id\":\"";
        out += section.id;
        out += "\",\"title\":";
        appendString(out, title);
        out += ",\"checks\":[";
        for (const CheckRecord& check : section.checks) {
            separate(out);
            out += "{\"id\":\"";
            out += check.id;
            out += "\",\"outcome\":";
            out += literalOf(check.outcome);
            out += ",\"category\":";
            out += jsonLiteral(check.category);
            appendBool(out, "fixable", check.fixable);
            appendLines(out, "lines", check.text);
            out += '}';
            if (out.size() > 1024) {
                print(out);
                out.clear();
            }
        }
        out += "]}";
    }
    out += ']';
    const ProblemTally& tally = context.tally;
    member(out, "summary");
    out += '{';
    appendNumber(out, "qixRuntime", tally.qixRuntime);
    appendNumber(out, "qixDevelopment", tally.qixDevelopment);
    appendNumber(out, "lumCommunication", tally.lumCommunication);
    appendNumber(out, "sovCommunication", tally.sovCommunication);
    appendNumber(out, "appcCommunication", tally.appcCommunication);
    appendNumber(out, "fixable", fixableCount);
    appendNumber(out, "exitStatus", exitStatus(context));
    out += '}';
    if (runOptions.debugDump)
        appendLines(out, "debug", records.debug);
    out += '}';
    print(out);
    endLine();
}

} // namespace report
