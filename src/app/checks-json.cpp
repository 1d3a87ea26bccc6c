// Writes the check catalog (checks/catalog.h) as JSON to standard output: docs/checks.json,
// which docs/remedies.md, windows/remedies.txt and the fleet report read.
#include "checks/catalog.h"
#include "report/json-writer.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// The catalog is written in printable ASCII: its text goes into JSON, HTML and Markdown as it
// is, and a JSON string needs no other escape.
bool unprintable = false;

// This only flags a byte and never refuses it: the text passes through unchanged, and main checks
// the flag once the whole document is built. A byte of 0x80 or above is caught either way, as
// below ' ' where char is signed and above '~' where it is not.
std::string_view printable(std::string_view text) {
    for (char c : text)
        if (c < ' ' || c > '~')
            unprintable = true;
    return text;
}

void member(report::JsonWriter& out, const char* name, std::string_view text) {
    out.name(name);
    out.string(printable(text));
}

// An empty text as null.
void optionalMember(report::JsonWriter& out, const char* name, const std::string& text) {
    // The name is written in both branches, so every check object has remedy and command members,
    // null when the catalog gives no text.
    if (text.empty()) {
        out.name(name);
        out.raw("null");
    } else {
        member(out, name, text);
    }
}

} // namespace

int main() {
    std::string document;
    // Every piece goes into one string, so standard output gets nothing unless the document is
    // whole and all its text is printable.
    report::JsonWriter out([&](std::string_view text) { document += text; }, true);
    out.beginObject();
    member(out, "description",
           "Every check id of the report (prereq -j): its section, the category its problem "
           "counts in, whether -f repairs it, why the adapter needs it and the remedy. Written "
           "by the build from the checker's sources (src/checks/catalog.cpp).");
    out.name("placeholders");
    out.beginArray();
    for (const CatalogPlaceholder& placeholder : catalogPlaceholders()) {
        out.beginObject();
        member(out, "name", placeholder.name);
        member(out, "key", placeholder.key);
        member(out, "value", placeholder.value);
        out.endObject();
    }
    out.endArray();
    out.name("sections");
    out.beginArray();
    for (const CatalogSection& section : catalogSections()) {
        out.beginObject();
        member(out, "id", section.id);
        member(out, "name", section.name);
        out.endObject();
    }
    out.endArray();
    out.name("checks");
    out.beginArray();
    for (const CatalogEntry& entry : checkCatalog()) {
        out.beginObject();
        member(out, "id", entry.id);
        member(out, "section", sectionDefinition(sectionOf(entry.check)).id);
        out.name("category");
        // Written raw, as jsonLiteral already gives JSON text rather than a string to quote.
        out.raw(report::jsonLiteral(entry.category));
        out.name("fixable");
        out.boolean(entry.fixable);
        member(out, "why", entry.why);
        optionalMember(out, "remedy", entry.remedy);
        optionalMember(out, "command", entry.command);
        out.name("configLines");
        out.beginArray();
        // These lines go through printable too, since out.string is called directly here and not
        // through member.
        for (const std::string& line : entry.configLines)
            out.string(printable(line));
        out.endArray();
        out.endObject();
    }
    out.endArray();
    out.endObject();
    if (!out.finish()) {
        std::fputs("prereq-checks-json: the document is not whole\n", stderr);
        return 1;
    }
    // This is checked after finish, so a document that is not whole is reported first.
    if (unprintable) {
        std::fputs("prereq-checks-json: the catalog holds a byte that is not printable ASCII\n",
                   stderr);
        return 1;
    }
    std::fputs(document.c_str(), stdout);
    // A failed flush still fails the run, as the document may then have reached standard output
    // only in part.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
