#include "report/report.h"

#include "checks/catalog.h"
#include "platform/platform.h"
#include "report/json-writer.h"

#include <algorithm>
#include <ctime>
#include <string>

namespace report {

namespace {

struct CheckRecord {
    CheckId id;
    Outcome outcome;
    bool fixable;
    std::string text; // as printed, line ends included
};

struct SectionRecord {
    SectionId id;
    std::string_view heading;
    std::vector<CheckRecord> checks;
};

// What the JSON view keeps of a run.
struct Records {
    std::string warnings; // printed before the first section
    std::vector<SectionRecord> sections;
    std::string debug;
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

void beginCheck(CheckId id, Outcome outcome) {
    openCategory = checkDefinition(id).category;
    if (!json)
        return;
    auto& checks = records.sections.back().checks;
    checks.push_back({id, outcome, false, {}});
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

// The report's lines in `text`, without their leading blanks and line ends, as an array;
// blank lines are left out.
void writeLines(JsonWriter& out, const char* name, std::string_view text) {
    out.name(name);
    out.beginArray();
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        if (!line.empty())
            out.string(line);
    }
    out.endArray();
}

void writeBool(JsonWriter& out, const char* name, bool value) {
    out.name(name);
    out.boolean(value);
}

void writeNumber(JsonWriter& out, const char* name, int value) {
    out.name(name);
    out.number(value);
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

void section(SectionId id, const char* heading) {
    openCategory = Category::none;
    if (json) {
        records.sections.push_back({id, heading, {}});
        // What a section prints before its first check belongs to none: no section prints
        // so, and the scenarios, which compare the document with the text report, would miss
        // it.
        discard();
        return;
    }
    print(heading);
    flush();
    if (!runOptions.noPause)
        platform::sleepMilliseconds(211);
}

void check(CheckId id) {
    beginCheck(id, Outcome::ok);
}

void note(CheckId id) {
    beginCheck(id, Outcome::info);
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

void revise(CheckId id, Outcome outcome) {
    if (!json || records.sections.empty())
        return;
    for (CheckRecord& record : records.sections.back().checks)
        if (record.id == id)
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

// The document is written as it is made (report/json-writer.h): built as a tree in a JSON
// library and written from it, it made a run a fifth slower than the text report (bench/run).
void writeDocument(const CheckContext& context,
                   const std::vector<std::string_view>& unknownOptions) {
    collectInto(nullptr);
    JsonWriter out;
    out.beginObject();
    writeNumber(out, "schema", 1);
    out.name("program");
    out.raw("\"prereq\"");
    out.name("version");
    out.raw("\"2.0\"");
    out.name("computer");
    out.string(platform::computerName());
    out.name("started");
    out.string(started);
    out.name("options");
    out.beginObject();
    writeBool(out, "fixProblems", runOptions.fixProblems);
    writeBool(out, "debugDump", runOptions.debugDump);
    writeBool(out, "noPause", runOptions.noPause);
    writeBool(out, "showHelp", runOptions.showHelp);
    writeBool(out, "json", runOptions.json);
    out.endObject();
    out.name("unknownOptions");
    out.beginArray();
    for (std::string_view option : unknownOptions)
        out.string(option);
    out.endArray();
    writeLines(out, "warnings", records.warnings);
    out.name("sections");
    out.beginArray();
    for (const SectionRecord& section : records.sections) {
        std::string_view title = section.heading;
        while (title.ends_with('\n'))
            title.remove_suffix(1);
        out.beginObject();
        out.name("id");
        out.string(sectionDefinition(section.id).id);
        out.name("title");
        out.string(title);
        out.name("checks");
        out.beginArray();
        for (const CheckRecord& check : section.checks) {
            const CatalogEntry& definition = checkDefinition(check.id);
            out.beginObject();
            out.name("id");
            out.string(definition.id);
            out.name("outcome");
            out.raw(literalOf(check.outcome));
            out.name("category");
            out.raw(jsonLiteral(definition.category));
            writeBool(out, "fixable", check.fixable);
            writeLines(out, "lines", check.text);
            out.endObject();
        }
        out.endArray();
        out.endObject();
    }
    out.endArray();
    const ProblemTally& tally = context.tally;
    out.name("summary");
    out.beginObject();
    writeNumber(out, "qixRuntime", tally.qixRuntime);
    writeNumber(out, "qixDevelopment", tally.qixDevelopment);
    writeNumber(out, "lumCommunication", tally.lumCommunication);
    writeNumber(out, "sovCommunication", tally.sovCommunication);
    writeNumber(out, "appcCommunication", tally.appcCommunication);
    writeNumber(out, "fixable", fixableCount);
    writeNumber(out, "exitStatus", exitStatus(context));
    out.endObject();
    if (runOptions.debugDump)
        writeLines(out, "debug", records.debug);
    out.endObject();
    out.finish();
    endLine();
}

} // namespace report
