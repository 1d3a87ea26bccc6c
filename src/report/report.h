// The events of a report: a section begins, a check begins, the report's words for it are
// printed (report/output.h), its outcome and facts are set. Each check becomes a record of
// the context (report/record.h); the tally, the repair hint's count and the exit status are
// computed from the records here, once. Two views observe the events. The text view prints the
// words as they are made, pauses and flushes included: the console report. The JSON view (-j)
// keeps the words in the records, and writes one document from them at the end.
#pragma once

#include "checks/ids.h"
#include "report/context.h"
#include "report/output.h"

#include <string>
#include <string_view>
#include <vector>

namespace report {

// True for a check whose problem counts in the tally: its outcome is a problem, or a repair
// that failed, and it has a category.
bool countsAsProblem(const CheckRecord& check);

// The category as the JSON view writes it: a string in quotes, or null.
const char* jsonLiteral(Category category);

// Starts the report of the run of `context` in the view that its options select: the JSON
// view with -j, unless help is asked for, which is for a person; the text view otherwise.
void startReport(CheckContext& context);

// Begins a section. The text view writes the heading, flushes, and waits 211 ms unless -b was
// given; a program reads the JSON view and is never kept waiting.
void section(CheckContext& context, SectionId id, const char* heading);
// Begins a check of the open section; what is printed up to the next check belongs to it. Its
// outcome is ok until set; its id and category are those of its definition (checks/catalog.h).
void check(CheckContext& context, CheckId id);
// Begins a check that only informs: a note, a verdict.
void note(CheckContext& context, CheckId id);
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
// Begins the debug dump after the sections; the text view writes its heading.
void debugHeading(CheckContext& context);

// The JSON view's document for the run now ended, on standard output (report/json-view.cpp);
// false when the writer found it malformed, a mistake of the program.
bool writeDocument(const CheckContext& context,
                   const std::vector<std::string_view>& unknownOptions);

} // namespace report
