// The JSON view: one document, written from the run's records once the run has ended.
#include "checks/catalog.h"
#include "checks/remedy.h"
#include "platform/platform.h"
#include "report/json-writer.h"
#include "report/report.h"
#include "report/view.h"
#include "version.h"

#include <algorithm>

namespace report {

namespace {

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
    for (std::string_view line : linesOf(text))
        out.string(line);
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

// What to do about a problem, with the values that this run read (checks/remedy.h).
void writeRemedy(JsonWriter& out, const CheckRecord& check, const RunRecord& record) {
    ConcreteRemedy remedy = concreteRemedy(check.id, record);
    out.name("remedy");
    out.beginObject();
    out.name("text");
    out.string(remedy.text);
    out.name("command");
    if (remedy.command)
        out.string(*remedy.command);
    else
        out.raw("null");
    out.name("lines");
    out.beginArray();
    for (const std::string& line : remedy.configLines)
        out.string(line);
    out.endArray();
    out.endObject();
}

void writeCheck(JsonWriter& out, const CheckRecord& check, const RunRecord& record) {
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
    out.name("facts");
    out.beginObject();
    for (const Fact& fact : check.facts) {
        out.name(fact.name);
        out.string(fact.value);
    }
    out.endObject();
    if (check.outcome == Outcome::problem || check.outcome == Outcome::repairFailed)
        writeRemedy(out, check, record);
    out.endObject();
}

} // namespace

// The document is written as it is made (report/json-writer.h): built as a tree in a JSON
// library and written from it, it made a run a fifth slower than the text report (bench/run).
void JsonView::ended(const CheckContext& context) {
    const RunOptions& options = context.options;
    const RunRecord& record = context.record;
    JsonWriter out([this](std::string_view text) { console.print(text); });
    out.beginObject();
    writeNumber(out, "schema", 1);
    out.name("program");
    out.raw("\"prereq\"");
    out.name("version");
    out.string(PREREQ_VERSION);
    out.name("computer");
    out.string(platform::computerName());
    out.name("started");
    out.string(record.started);
    out.name("options");
    out.beginObject();
    writeBool(out, "fixProblems", options.fixProblems);
    writeBool(out, "debugDump", options.debugDump);
    writeBool(out, "noPause", options.noPause);
    writeBool(out, "showHelp", options.showHelp);
    writeBool(out, "json", options.json);
    out.endObject();
    out.name("unknownOptions");
    out.beginArray();
    for (std::string_view option : unknownOptions)
        out.string(option);
    out.endArray();
    writeLines(out, "warnings", record.warnings);
    out.name("sections");
    out.beginArray();
    for (const SectionRecord& section : record.sections) {
        std::string_view title = section.heading;
        while (title.ends_with('\n'))
            title.remove_suffix(1);
        out.beginObject();
        out.name("id");
        out.string(sectionDefinition(section.id).id);
        out.name("title");
        out.string(title);
        writeLines(out, "lines", section.text);
        out.name("checks");
        out.beginArray();
        for (const CheckRecord& check : section.checks)
            writeCheck(out, check, record);
        out.endArray();
        out.endObject();
    }
    out.endArray();
    const ProblemTally tally = tallyOf(record);
    out.name("summary");
    out.beginObject();
    writeNumber(out, "qixRuntime", tally.qixRuntime);
    writeNumber(out, "qixDevelopment", tally.qixDevelopment);
    writeNumber(out, "lumCommunication", tally.lumCommunication);
    writeNumber(out, "sovCommunication", tally.sovCommunication);
    writeNumber(out, "appcCommunication", tally.appcCommunication);
    writeNumber(out, "fixable", fixableCount(record));
    writeNumber(out, "exitStatus", exitStatus(context));
    out.endObject();
    if (options.debugDump)
        writeLines(out, "debug", record.debug);
    out.endObject();
    whole_ = out.finish();
    console.endLine();
}

} // namespace report
