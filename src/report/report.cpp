/*
 * Turns the run's events into records and passes each event to every view. Sections and checks are
 * appended in order, and the last check of the last section is the open one that outcomes, facts
 * and words go to. The tally, the fixable count and the exit status are read back from those
 * records alone. Views expect the order startReport, sections with their checks, endChecks, an
 * optional debugHeading, then endReport.
 */
#include "report/report.h"

#include "checks/catalog.h"
#include "platform/platform.h"
#include "report/view.h"

#include <algorithm>
#include <ctime>

namespace report {

namespace {

CheckRecord* openCheck(CheckContext& context) {
    auto& sections = context.record.sections;
    // There is no open check before the first check, and none right after a new section begins,
    // even if earlier sections had checks; outcome, fixable and fact calls then do nothing.
    if (sections.empty() || sections.back().checks.empty())
        return nullptr;
    return &sections.back().checks.back();
}

// Where what is said now belongs.
std::string& openText(RunRecord& record) {
    // Once the debug dump has begun, every word goes there, whatever section or check is still
    // open.
    if (record.debugBegun)
        return record.debug;
    if (record.sections.empty())
        return record.warnings;
    SectionRecord& section = record.sections.back();
    return section.checks.empty() ? section.text : section.checks.back().text;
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
    // tallyOf calls this only for checks that countsAsProblem, which excludes Category::none, so
    // the null returned here is never dereferenced there.
    case Category::none:
        break;
    }
    return nullptr;
}

void beginCheck(CheckContext& context, CheckId id, Outcome outcome) {
    auto& sections = context.record.sections;
    // A part run on its own (a test of the audit) records its checks in their section.
    if (sections.empty())
        sections.push_back({sectionOf(id), {}, {}, {}});
    // The outcome is ok for check and info for note; fixable starts false, and facts and text stay
    // empty until later calls fill them.
    sections.back().checks.push_back({id, outcome, false, {}, {}});
}

std::string utcNow() {
    std::time_t now = platform::timeNow();
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

} // namespace

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Only spaces are stripped, not tabs; an all-blank line gives npos, clamped to its size,
        // and so becomes empty. For "  a\r\n\n b" the result is "a" and "b".
        line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

ProblemTally tallyOf(const RunRecord& record) {
    ProblemTally tally;
    for (const SectionRecord& section : record.sections)
        for (const CheckRecord& check : section.checks)
            if (countsAsProblem(check))
                ++*counterOf(tally, checkDefinition(check.id).category);
    return tally;
}

int fixableCount(const RunRecord& record) {
    int count = 0;
    for (const SectionRecord& section : record.sections)
        for (const CheckRecord& check : section.checks)
            count += check.fixable;
    return count;
}

// Unlike countsAsProblem, this ignores the category, so a failed check without a category still
// counts.
bool foundProblem(const RunRecord& record, SectionId id) {
    for (const SectionRecord& section : record.sections)
        if (section.id == id)
            for (const CheckRecord& check : section.checks)
                if (check.outcome == Outcome::problem || check.outcome == Outcome::repairFailed)
                    return true;
    return false;
}

// The first match in run order wins; the view points into the record, so it stays valid only while
// that fact's string is unchanged.
std::string_view factOf(const RunRecord& record, CheckId id, std::string_view name) {
    for (const SectionRecord& section : record.sections)
        for (const CheckRecord& check : section.checks)
            if (check.id == id)
                for (const Fact& fact : check.facts)
                    if (fact.name == name)
                        return fact.value;
    return {};
}

bool countsAsProblem(const CheckRecord& check) {
    return (check.outcome == Outcome::problem || check.outcome == Outcome::repairFailed) &&
           checkDefinition(check.id).category != Category::none;
}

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

void startReport(CheckContext& context) {
    // The record is reset so nothing from an earlier run remains, and the start time is set before
    // any view sees the run.
    context.record = {};
    context.record.started = utcNow();
    for (View* view : context.views)
        view->started(context);
}

void section(CheckContext& context, SectionId id, const char* heading) {
    // The heading is kept as a view of the caller's string, which must outlive the record; views
    // are told after the push, so the new record is the last.
    context.record.sections.push_back({id, heading, {}, {}});
    for (View* view : context.views)
        view->sectionBegun(context.record.sections.back());
}

void check(CheckContext& context, CheckId id) {
    beginCheck(context, id, Outcome::ok);
}

void note(CheckContext& context, CheckId id) {
    beginCheck(context, id, Outcome::info);
}

void say(CheckContext& context, std::string_view text) {
    openText(context.record).append(text);
    for (View* view : context.views)
        view->said(text);
}

void say(CheckContext& context, long long number) {
    say(context, std::to_string(number));
}

void endLine(CheckContext& context) {
    say(context, "\n");
    for (View* view : context.views)
        view->lineEnded();
}

void setOutcome(CheckContext& context, Outcome outcome) {
    if (CheckRecord* open = openCheck(context))
        open->outcome = outcome;
}

void problem(CheckContext& context) {
    setOutcome(context, Outcome::problem);
}

void fixable(CheckContext& context) {
    if (CheckRecord* open = openCheck(context))
        open->fixable = true;
}

void fact(CheckContext& context, const char* name, std::string value) {
    CheckRecord* open = openCheck(context);
    if (open && !value.empty())
        open->facts.push_back({name, std::move(value)});
}

void revise(CheckContext& context, CheckId id, Outcome outcome) {
    // Only the open section's checks are searched, and every record with that id there is changed.
    if (context.record.sections.empty())
        return;
    for (CheckRecord& record : context.record.sections.back().checks)
        if (record.id == id)
            record.outcome = outcome;
}

void endChecks(CheckContext& context) {
    for (View* view : context.views)
        view->checksEnded(context);
}

void debugHeading(CheckContext& context) {
    context.record.debugBegun = true;
    for (View* view : context.views)
        view->debugBegun();
}

void endReport(CheckContext& context) {
    for (View* view : context.views)
        view->ended(context);
}

} // namespace report

int exitStatus(const CheckContext& context) {
    // Only QIX runtime and development problems set the status: one runtime and two development
    // problems give 3, while four LUM problems alone give 0.
    ProblemTally tally = report::tallyOf(context.record);
    return tally.qixRuntime + tally.qixDevelopment;
}
