// The JUnit view (-x): the run as one JUnit XML document, for the image pipelines and CI
// systems that read test results in that form. A section is a testsuite, each check id of the
// catalog a testcase of its section's suite: a failure for a problem or a failed repair, with
// the report's words and the remedy; skipped where the run did not reach the check.
#include "checks/catalog.h"
#include "checks/remedy.h"
#include "platform/platform.h"
#include "report/report.h"
#include "report/view.h"
#include "version.h"

#include <algorithm>

namespace report {

namespace {

// The characters that XML 1.0 allows, from text in the system's code page: each character
// that it does not (a control character but tab, line feed and carriage return; U+FFFE and
// U+FFFF) becomes U+FFFD, the markup characters and a carriage return their references.
// `attribute`: tab and line feed as references too, so that a reader keeps them.
std::string xmlText(std::string_view text, bool attribute = false) {
    std::string utf8 = platform::toUtf8(text);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c == 0xEF && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(utf8[i + 2]) & 0xFE) == 0xBE) {
            out += "\xEF\xBF\xBD";
            i += 2;
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        case '\r': // a reader would take it, as written, for a line feed
            out += "&#13;";
            break;
        case '\t':
        case '\n':
            if (attribute)
                out += c == '\t' ? "&#9;" : "&#10;";
            else
                out += static_cast<char>(c);
            break;
        default:
            if (c < 0x20)
                out += "\xEF\xBF\xBD";
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

// The report's lines in `text` without their leading blanks, blank lines left out, as the
// JSON view gives them.
bool failed(Outcome outcome) {
    return outcome == Outcome::problem || outcome == Outcome::repairFailed;
}

// One testcase: the records of its id in the section (one, as a rule), or none.
struct Case {
    const CatalogEntry* definition;
    std::vector<const CheckRecord*> records;

    bool reached() const { return !records.empty(); }
    // The first record that failed, if any did.
    const CheckRecord* failure() const {
        auto found = std::find_if(records.begin(), records.end(),
                                  [](const CheckRecord* each) { return failed(each->outcome); });
        return found == records.end() ? nullptr : *found;
    }
    std::string text() const {
        std::string all;
        for (const CheckRecord* record : records)
            all += record->text;
        return all;
    }
};

std::vector<Case> casesOf(const SectionRecord& section) {
    std::vector<Case> cases;
    for (const CatalogEntry& entry : checkCatalog()) {
        if (sectionOf(entry.check) != section.id)
            continue;
        Case each{&entry, {}};
        for (const CheckRecord& record : section.checks)
            if (record.id == entry.check)
                each.records.push_back(&record);
        cases.push_back(std::move(each));
    }
    return cases;
}

void writeFailure(std::string& out, const Case& testcase, const CheckRecord& failure,
                  const RunRecord& record) {
    std::string text = testcase.text();
    std::vector<std::string_view> lines = linesOf(text);
    out += "      <failure type=\"";
    out += failure.outcome == Outcome::problem ? "problem" : "repair-failed";
    out += "\" message=\"";
    out += xmlText(lines.empty() ? std::string_view(testcase.definition->id) : lines.front(), true);
    out += "\">";
    for (std::string_view line : lines) {
        out += xmlText(line);
        out += '\n';
    }
    ConcreteRemedy remedy = concreteRemedy(failure.id, record);
    if (!lines.empty())
        out += '\n';
    out += "Remedy: ";
    out += xmlText(remedy.text);
    out += '\n';
    if (remedy.command) {
        out += "Command: ";
        out += xmlText(*remedy.command);
        out += '\n';
    }
    if (!remedy.configLines.empty()) {
        out += "Lines of the client configuration file:\n";
        for (const std::string& line : remedy.configLines) {
            out += xmlText(line);
            out += '\n';
        }
    }
    out += "</failure>\n";
}

void writeOutput(std::string& out, const char* indent, std::string_view text) {
    std::vector<std::string_view> lines = linesOf(text);
    if (lines.empty())
        return;
    out += indent;
    out += "<system-out>";
    for (std::string_view line : lines) {
        out += xmlText(line);
        out += '\n';
    }
    out += "</system-out>\n";
}

void writeCase(std::string& out, const SectionRecord& section, const Case& testcase,
               const RunRecord& record) {
    out += "    <testcase name=\"";
    out += xmlText(testcase.definition->id, true);
    out += "\" classname=\"";
    out += sectionDefinition(section.id).id;
    out += "\" time=\"0\"";
    std::string inner;
    if (!testcase.reached())
        inner = "      <skipped message=\"not checked: the run did not reach this check\"/>\n";
    else if (const CheckRecord* failure = testcase.failure())
        writeFailure(inner, testcase, *failure, record);
    else
        writeOutput(inner, "      ", testcase.text());
    if (inner.empty()) {
        out += "/>\n";
        return;
    }
    out += ">\n" + inner + "    </testcase>\n";
}

void writeSuite(std::string& out, const SectionRecord& section, std::string_view warnings,
                const RunRecord& record) {
    std::vector<Case> cases = casesOf(section);
    auto failures = std::count_if(cases.begin(), cases.end(),
                                  [](const Case& each) { return each.failure() != nullptr; });
    auto skipped =
        std::count_if(cases.begin(), cases.end(), [](const Case& each) { return !each.reached(); });
    std::string_view title = section.heading;
    while (title.ends_with('\n'))
        title.remove_suffix(1);
    out += "  <testsuite name=\"";
    out += sectionDefinition(section.id).id;
    out += "\" tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"0\" skipped=\"" + std::to_string(skipped) +
           "\" time=\"0\" timestamp=\"" + record.started + "\" hostname=\"";
    out += xmlText(platform::computerName(), true);
    out += "\">\n    <properties>\n      <property name=\"title\" value=\"";
    out += xmlText(title, true);
    out += "\"/>\n    </properties>\n";
    for (const Case& testcase : cases)
        writeCase(out, section, testcase, record);
    writeOutput(out, "    ", std::string(warnings) + section.text);
    out += "  </testsuite>\n";
}

} // namespace

void JunitView::ended(const CheckContext& context) {
    const RunRecord& record = context.record;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    int tests = 0, failures = 0, skipped = 0;
    for (const SectionRecord& section : record.sections)
        for (const Case& testcase : casesOf(section)) {
            ++tests;
            failures += testcase.failure() != nullptr;
            skipped += !testcase.reached();
        }
    out += "<testsuites name=\"prereq " PREREQ_VERSION "\" tests=\"" + std::to_string(tests) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
           std::to_string(skipped) + "\" time=\"0\">\n";
    // What the run said before its first section (warnings about variables) goes with it.
    std::string_view warnings = record.warnings;
    for (const SectionRecord& section : record.sections) {
        writeSuite(out, section, warnings, record);
        warnings = {};
    }
    out += "</testsuites>\n";
    console.print(out);
    console.flush();
}

} // namespace report
