// Writes the check catalog (checks/catalog.h) as JSON to standard output: docs/checks.json,
// which docs/remedies.md, windows/remedies.txt and the fleet report read.
#include "checks/catalog.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// The catalog is written in printable ASCII: its text goes into JSON, HTML and Markdown as it
// is, and a JSON string needs no other escape.
bool unprintable = false;

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c < ' ' || c > '~')
            unprintable = true;
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

std::string optional(const std::string& text) {
    return text.empty() ? "null" : quoted(text);
}

} // namespace

int main() {
    std::string out = "{\n  \"description\": \"Every check id of the report (prereq -j): its "
                      "section, the category its problem counts in, whether -f repairs it, "
                      "why the adapter needs it and the remedy. Written by the build from the "
                      "checker's sources (src/checks/catalog.cpp).\",\n  \"placeholders\": [";
    const char* separator = "\n";
    for (const CatalogPlaceholder& placeholder : catalogPlaceholders()) {
        out += separator;
        out += "    {\"name\": " + quoted(placeholder.name) +
               ", \"key\": " + quoted(placeholder.key) +
               ", \"value\": " + quoted(placeholder.value) + "}";
        separator = ",\n";
    }
    out += "\n  ],\n  \"sections\": [";
    separator = "\n";
    for (const CatalogSection& section : catalogSections()) {
        out += separator;
        out += "    {\"id\": " + quoted(section.id) + ", \"name\": " + quoted(section.name) + "}";
        separator = ",\n";
    }
    out += "\n  ],\n  \"checks\": [";
    separator = "\n";
    for (const CatalogEntry& entry : checkCatalog()) {
        std::string lines = "[";
        for (const std::string& line : entry.configLines)
            lines += (lines.size() > 1 ? ", " : "") + quoted(line);
        lines += "]";
        out += separator;
        out += "    {\n      \"id\": " + quoted(entry.id) +
               ",\n      \"section\": " + quoted(entry.id.substr(0, entry.id.find('.'))) +
               ",\n      \"category\": " + report::jsonLiteral(entry.category) +
               ",\n      \"fixable\": " + (entry.fixable ? "true" : "false") +
               ",\n      \"why\": " + quoted(entry.why) +
               ",\n      \"remedy\": " + optional(entry.remedy) +
               ",\n      \"command\": " + optional(entry.command) +
               ",\n      \"configLines\": " + lines + "\n    }";
        separator = ",\n";
    }
    out += "\n  ]\n}\n";
    if (unprintable) {
        std::fputs("prereq-checks-json: the catalog holds a byte that is not printable ASCII\n",
                   stderr);
        return 1;
    }
    std::fputs(out.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
