// What the check sections report, as records: each section with its heading, each check with
// a stable id, its category, its outcome and the report's own words for it. Two views take the
// records. The text view prints the words as they are made, pauses and flushes included: the
// console report. The JSON view (-j) keeps them, and writes one document at the end.
#pragma once

#include "checks/check-id.h"
#include "report/context.h"
#include "report/output.h"

#include <string_view>
#include <vector>

namespace report {

enum class Category {
    none,
    qixRuntime,
    qixDevelopment,
    lumCommunication,
    sovCommunication,
    appcCommunication
};

enum class Outcome { ok, problem, repaired, repairFailed, info };

// The category as the JSON view writes it: a string in quotes, or null.
const char* jsonLiteral(Category category);

// Starts a run's report in the text view, or in the JSON view when `json`; forgets any
// earlier run's records.
void startReport(bool json);

// Begins a section. The text view writes the heading, flushes, and waits 211 ms unless -b was
// given; a program reads the JSON view and is never kept waiting.
void section(SectionId id, const char* heading);
// Begins a check of the section; what is printed up to the next check belongs to it. Its
// outcome is ok until set; its id and category are those of its definition (checks/catalog.h).
void check(CheckId id);
// Begins a check that only informs: a note, a verdict.
void note(CheckId id);
void setOutcome(Outcome outcome);
// The open check found a problem: its outcome, and one more in its category of `tally`.
void problem(ProblemTally& tally);
// The open check found a problem that -f would repair; counted into fixableCount.
void fixable();
// Changes the outcome of a check already begun in the open section: a repair undone by a
// later failure.
void revise(CheckId id, Outcome outcome);
// Begins the debug dump after the sections; the text view writes its heading.
void debugHeading();

// The JSON view's document for the run now ended, on standard output.
void writeDocument(const CheckContext& context,
                   const std::vector<std::string_view>& unknownOptions);

} // namespace report
