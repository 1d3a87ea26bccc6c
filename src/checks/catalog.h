// The definitions of the report's checks: for each its id, its section, where its problem
// counts, whether -f repairs it, why the adapter needs it and what to do about it. The check
// code names a check by its CheckId and takes the rest from here. The report itself never
// prints the texts; docs/checks.json is written from them (prereq-checks-json), and the
// remedies (docs/remedies.md, windows/remedies.txt) and the fleet page take them from there.
#pragma once

#include "checks/ids.h"
#include "report/report.h"

#include <array>
#include <string>
#include <vector>

struct CatalogSection {
    SectionId section;
    const char* id; // the report's section id, the first part of its check ids
    const char* name;
};

// The files the adapter's development setup adds to the IDE, in the order examined: the check
// and the name below the IDE's feature folder.
struct FeatureFile {
    CheckId check;
    const char* id;
    const char* name;
};
extern const std::array<FeatureFile, 10> featureFiles;

// A value that a remedy names as <name>: the registry value (HKEY_LOCAL_MACHINE, 32-bit
// view) that the checker read it from. "<CurrentVersion>" in a key stands for the
// CurrentVersion value of the key before it.
struct CatalogPlaceholder {
    const char* name;
    const char* key;
    const char* value;
};

struct CatalogEntry {
    CheckId check{};
    std::string id{};
    report::Category category = report::Category::none;
    bool fixable = false; // -f repairs its problem
    std::string why{};
    // The steps on Windows; empty for a note, which asks for nothing.
    std::string remedy{};
    // One cmd.exe command that mends it, when one fits.
    std::string command{};
    // The exact lines of the client configuration file that mend it, when they do.
    std::vector<std::string> configLines{};
};

// In report order, which is SectionId's.
const std::vector<CatalogSection>& catalogSections();
const std::vector<CatalogPlaceholder>& catalogPlaceholders();
// Every check id that the report records, in report order.
const std::vector<CatalogEntry>& checkCatalog();
// The entry of `check`, and of `section`: what the report writes for it.
const CatalogEntry& checkDefinition(CheckId check);
const CatalogSection& sectionDefinition(SectionId section);
// The section whose id begins the id of `check`.
SectionId sectionOf(CheckId check);
