#include "report/report.h"

#include "checks/catalog.h"
#include "platform/platform.h"

#include <ctime>

namespace report {

namespace {

CheckRecord* openCheck(CheckContext& context) {
    auto& sections = context.record.sections;
    if (sections.empty() || sections.back().checks.empty())
        return nullptr;
    return &sections.back().checks.back();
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

// The one place where problems are counted: each check that countsAsProblem once in its
// category; each fixable one in the repair hint.
void recount(CheckContext& context) {
    context.tally = {};
    context.fixableCount = 0;
    for (const SectionRecord& section : context.record.sections)
        for (const CheckRecord& check : section.checks) {
            if (countsAsProblem(check))
                ++*counterOf(context.tally, checkDefinition(check.id).category);
            context.fixableCount += check.fixable;
        }
}

void beginCheck(CheckContext& context, CheckId id, Outcome outcome) {
    auto& sections = context.record.sections;
    // A part run on its own (a test of the audit) records its checks in their section.
    if (sections.empty())
        sections.push_back({sectionOf(id), {}, {}, {}});
    auto& checks = sections.back().checks;
    checks.push_back({id, outcome, false, {}, {}});
    if (jsonView())
        collectInto(&checks.back().text);
}

std::string utcNow() {
    std::time_t now = std::time(nullptr);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

} // namespace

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
    bool json = context.options.json && !context.options.showHelp;
    context.record = {};
    recount(context);
    startOutput(json);
    if (json) {
        collectInto(&context.record.warnings);
        context.record.started = utcNow();
    }
}

void section(CheckContext& context, SectionId id, const char* heading) {
    auto& sections = context.record.sections;
    sections.push_back({id, heading, {}, {}});
    if (jsonView()) {
        collectInto(&sections.back().text);
        return;
    }
    print(heading);
    flush();
    if (!context.options.noPause)
        platform::sleepMilliseconds(211);
}

void check(CheckContext& context, CheckId id) {
    beginCheck(context, id, Outcome::ok);
}

void note(CheckContext& context, CheckId id) {
    beginCheck(context, id, Outcome::info);
}

void setOutcome(CheckContext& context, Outcome outcome) {
    if (CheckRecord* open = openCheck(context))
        open->outcome = outcome;
    recount(context);
}

void problem(CheckContext& context) {
    setOutcome(context, Outcome::problem);
}

void fixable(CheckContext& context) {
    if (CheckRecord* open = openCheck(context))
        open->fixable = true;
    recount(context);
}

void fact(CheckContext& context, const char* name, std::string value) {
    CheckRecord* open = openCheck(context);
    if (open && !value.empty())
        open->facts.push_back({name, std::move(value)});
}

void revise(CheckContext& context, CheckId id, Outcome outcome) {
    if (context.record.sections.empty())
        return;
    for (CheckRecord& record : context.record.sections.back().checks)
        if (record.id == id)
            record.outcome = outcome;
    recount(context);
}

void debugHeading(CheckContext& context) {
    if (jsonView()) {
        collectInto(&context.record.debug);
        return;
    }
    print("===============================================================\n");
    print("DEBUG OUTPUT\n\n");
}

} // namespace report
