// What each check id of the report means to an administrator: its section, where its problem
// counts, whether -f repairs it, why the adapter needs it and what to do about it. The report
// itself never prints this; docs/checks.json is written from it (prereq-checks-json), and the
// remedies (docs/remedies.md, windows/remedies.txt) and the fleet page take it from there.
#pragma once

#include "report/report.h"

#include <string>
#include <vector>

struct CatalogSection {
    const char* id; // the report's section id, the first part of its check ids
    const char* name;
};

// A value that a remedy names as <name>: the registry value (HKEY_LOCAL_MACHINE, 32-bit
// view) that the checker read it from. "<CurrentVersion>" in a key stands for the
// CurrentVersion value of the key before it.
struct CatalogPlaceholder {
    const char* name;
    const char* key;
    const char* value;
};

struct CatalogEntry {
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

const std::vector<CatalogSection>& catalogSections();
const std::vector<CatalogPlaceholder>& catalogPlaceholders();
// Every check id that the report records, in report order.
const std::vector<CatalogEntry>& checkCatalog();
