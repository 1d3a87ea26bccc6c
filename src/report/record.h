// What a run found, as records: each section with its checks, each check with its outcome,
// whether -f would repair it, the named values it found or sought (its facts) and the
// report's own words for it. The tally, the repair hint's count and the exit
// status are computed from these records alone.
#pragma once

#include "checks/ids.h"

#include <string>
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

// A value that a check found or sought, by a name that docs/report.schema.json lists.
struct Fact {
    const char* name;
    std::string value;
};

struct CheckRecord {
    CheckId id;
    Outcome outcome;
    bool fixable = false; // a problem that -f would try to repair
    std::vector<Fact> facts;
    std::string text; // as said, line ends included
};

struct SectionRecord {
    SectionId id;
    std::string_view heading; // as printed
    std::string text;         // said before its first check
    std::vector<CheckRecord> checks;
};

// The words of a record as the documents show them: one per line, without the line's end and
// leading blanks, blank lines left out.
std::vector<std::string_view> linesOf(std::string_view text);

struct RunRecord {
    std::string started;  // UTC, ISO 8601
    std::string warnings; // said before the first section
    std::vector<SectionRecord> sections;
    std::string debug;       // the debug dump
    bool debugBegun = false; // what is said now belongs to the debug dump
};

} // namespace report
