// The events of a run: a section begins, a check begins, the check says the report's words for
// it, its outcome and facts are set. Each section and check becomes a record of the context
// (report/record.h), which keeps every word said: the record of a run stands alone. The
// context's views (report/view.h) observe each event as it happens; a check never prints.
#pragma once

#include "checks/ids.h"
#include "report/context.h"

#include <string>
#include <string_view>

namespace report {

// The tally of the run's problems: each check that countsAsProblem, once in its category.
ProblemTally tallyOf(const RunRecord& record);
// The problems that -f would try to repair.
int fixableCount(const RunRecord& record);
// True when a check of section `id` found a problem, or its repair failed.
bool foundProblem(const RunRecord& record, SectionId id);
// The value of the fact `name` that check `id` recorded; empty when it recorded none.
std::string_view factOf(const RunRecord& record, CheckId id, std::string_view name);

// True for a check whose problem counts in the tally: its outcome is a problem, or a repair
// that failed, and it has a category.
bool countsAsProblem(const CheckRecord& check);

// The category as the JSON view writes it: a string in quotes, or null.
const char* jsonLiteral(Category category);

// Starts the record of the run of `context`, and each view.
void startReport(CheckContext& context);

// Begins a section. The text view writes the heading, flushes, and waits 211 ms unless -b was
// given; a document is read by a program, which is never kept waiting.
void section(CheckContext& context, SectionId id, const char* heading);
// Begins a check of the open section; what is said up to the next check belongs to it. Its
// outcome is ok until set; its id and category are those of its definition (checks/catalog.h).
void check(CheckContext& context, CheckId id);
// Begins a check that only informs: a note, a verdict.
void note(CheckContext& context, CheckId id);

// Words of the report, said to the open record: the open check's, else the open section's
// (before its first check), else the run's warnings (before the first section), or the debug
// dump once it has begun. Each view is told of them as they are said.
void say(CheckContext& context, std::string_view text);
void say(CheckContext& context, long long number);
// Says a line feed; then each view shows what has been said (the text view flushes).
void endLine(CheckContext& context);

void setOutcome(CheckContext& context, Outcome outcome);
// The open check found a problem.
void problem(CheckContext& context);
// The open check found a problem that -f would repair.
void fixable(CheckContext& context);
// A value that the open check found or sought; an empty one was not learned, and is left out.
void fact(CheckContext& context, const char* name, std::string value);
// Changes the outcome of a check already begun in the open section: a repair undone by a
// later failure.
void revise(CheckContext& context, CheckId id, Outcome outcome);

// The sections have run: the text view writes its summary.
void endChecks(CheckContext& context);
// Begins the debug dump after the sections; the text view writes its heading.
void debugHeading(CheckContext& context);
// The run has ended: a document view writes its document.
void endReport(CheckContext& context);

} // namespace report
