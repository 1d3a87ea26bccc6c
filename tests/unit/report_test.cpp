#include "checks/check-id.h"
#include "platform/platform.h"
#include "platform/registry-export.h"
#include "report/json-writer.h"
#include "report/report.h"
#include "report/view.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// The code point of one UTF-8 sequence, or -1 when `text` is not exactly one.
long decodeOne(const std::string& text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.size() == 1 && byte(0) < 0x80)
        return byte(0);
    if (text.size() == 2 && (byte(0) & 0xE0) == 0xC0 && (byte(1) & 0xC0) == 0x80)
        return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    if (text.size() == 3 && (byte(0) & 0xF0) == 0xE0 && (byte(1) & 0xC0) == 0x80 &&
        (byte(2) & 0xC0) == 0x80)
        return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    return -1;
}

// Every byte converts to one character, the shortest UTF-8 form of it, and that character is
// the one that the registry reader turns back into the same byte: the report's text and a
// UTF-16 export agree on the code page.
TEST(ToUtf8, EachByteIsTheCharacterTheRegistryReaderTakesForIt) {
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        std::string utf8 = platform::toUtf8(std::string(1, static_cast<char>(byte)));
        long code = decodeOne(utf8);
        ASSERT_GE(code, 0) << "not one UTF-8 sequence";
        EXPECT_EQ(utf8.size(), code < 0x80 ? 1u : code < 0x800 ? 2u : 3u);
        if (byte < 0x80 || byte >= 0xA0) {
            EXPECT_EQ(code, byte);
        }
        if (byte == 0 || byte == '\n' || byte == '\r' || byte == '"' || byte == '\\')
            continue; // not in a string of an export
        std::string exported = "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\A]\r\n"
                               "\"V\"=\"";
        exported += static_cast<char>(code);
        exported += "\"\r\n";
        std::string utf16 = "\xFF\xFE";
        for (std::size_t i = 0; i < exported.size(); ++i) {
            char16_t unit = i == exported.find("=\"") + 2 ? static_cast<char16_t>(code)
                                                          : static_cast<unsigned char>(exported[i]);
            utf16 += static_cast<char>(unit & 0xFF);
            utf16 += static_cast<char>(unit >> 8);
        }
        platform::RegistryRoots roots;
        platform::ExportError error;
        ASSERT_TRUE(platform::parseRegistryExport(utf16, roots, error)) << error.what;
        const auto& key = *roots["HKEY_LOCAL_MACHINE"].subkeys.at("a");
        EXPECT_EQ(key.values.at("v").data, std::string(1, static_cast<char>(byte)) + '\0');
    }
    EXPECT_EQ(platform::toUtf8("\x80\x81\x9F\xE9"), "\u20AC\u0081\u0178\u00E9");
    EXPECT_EQ(platform::toUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// One section of one problem check and a note, in the JSON view: what the document makes of
// the text said.
class JsonDocument : public testing::Test {
  protected:
    void start() {
        context.options.json = true;
        context.views = {&view};
        report::startReport(context);
    }

    nlohmann::json write(const std::string& checkText) {
        start();
        report::say(context,
                    "WARNING!  System environment variable PATH is more than 512 characters.\n"
                    "  The value will be truncated by Windows.\n\n");
        report::section(context, SectionId::jdk,
                        "Checking the installation of JavaSoft Java Development Kit.\n\n");
        report::check(context, CheckId::jdkVersion);
        report::fact(context, "version", "1.1.5\x80");
        report::fact(context, "folder", "");
        report::say(context, checkText);
        report::problem(context);
        report::fixable(context);
        report::note(context, CheckId::jdkNote);
        report::say(context,
                    "  Note: LIB and INCLUDE are only needed for development install.\n\n");
        return document();
    }

    nlohmann::json document() {
        testing::internal::CaptureStdout();
        report::endReport(context);
        raw = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(view.whole());
        return nlohmann::json::parse(raw);
    }

    report::Console console{true};
    report::JsonView view{console, {"-x\xE9"}};
    CheckContext context;
    std::string raw;
};

TEST_F(JsonDocument, HoldsTheLinesWithoutBlanksAndEveryControlCharacterEscaped) {
    nlohmann::json document = write("  Version is \"\\\x80\x81\xE9\xFF" + std::string("a\0b", 3) +
                                    "\x01\x1F\x7F\t|\r\n\n" + "   \n  second\n");
    // One line: every control character, C1 and DEL among them, is written as an escape; the
    // other characters stand in UTF-8, which the parser has checked.
    ASSERT_TRUE(raw.ends_with("\n"));
    for (std::size_t i = 0; i + 1 < raw.size(); ++i) {
        auto c = static_cast<unsigned char>(raw[i]);
        auto next = static_cast<unsigned char>(raw[i + 1]);
        ASSERT_TRUE(c >= 0x20 && c != 0x7F && !(c == 0xC2 && next < 0xA0))
            << "byte " << i << " of " << raw;
    }
    for (const char* escape : {"\\u0000", "\\u0001", "\\u001f", "\\u007f", "\\u0081", "\\u0009|",
                               "\\\"\\\\\u20AC\\u0081\u00E9"})
        EXPECT_NE(raw.find(escape), std::string::npos) << escape << " in " << raw;

    EXPECT_EQ(document["warnings"],
              nlohmann::json::array(
                  {"WARNING!  System environment variable PATH is more than 512 characters.",
                   "The value will be truncated by Windows."}));
    EXPECT_EQ(document["unknownOptions"], nlohmann::json::array({"-x\u00E9"}));
    const auto& section = document["sections"][0];
    EXPECT_EQ(section["title"], "Checking the installation of JavaSoft Java Development Kit.");
    const auto& check = section["checks"][0];
    EXPECT_EQ(check["id"], "jdk.version");
    EXPECT_EQ(check["outcome"], "problem");
    EXPECT_EQ(check["category"], "qix-runtime");
    EXPECT_EQ(check["fixable"], true);
    EXPECT_EQ(check["lines"], nlohmann::json::array({"Version is \"\\\u20AC\u0081\u00E9\u00FF" +
                                                         std::string("a\0b", 3) + "\x01\x1F\x7F\t|",
                                                     "second"}));
    // A fact not learned is left out.
    EXPECT_EQ(check["facts"], nlohmann::json({{"version", "1.1.5\u20AC"}}));
    const auto& note = section["checks"][1];
    EXPECT_EQ(note["outcome"], "info");
    EXPECT_TRUE(note["category"].is_null());
    EXPECT_EQ(note["facts"], nlohmann::json::object());
    EXPECT_EQ(
        note["lines"],
        nlohmann::json::array({"Note: LIB and INCLUDE are only needed for development install."}));
    EXPECT_EQ(document["summary"]["qixRuntime"], 1);
    EXPECT_EQ(document["summary"]["fixable"], 1);
    EXPECT_EQ(document["summary"]["exitStatus"], 1);
    EXPECT_FALSE(document.contains("debug"));
}

// Text printed in a section before its first check belongs to no check: it is kept as the
// section's own lines, neither lost nor on standard output in the middle of the document.
TEST_F(JsonDocument, KeepsWhatASectionPrintsBeforeItsFirstCheck) {
    start();
    testing::internal::CaptureStdout();
    report::section(context, SectionId::jdk,
                    "Checking the installation of JavaSoft Java Development Kit.\n\n");
    report::say(context, "  stray\n");
    report::endLine(context);
    report::check(context, CheckId::jdkVersion);
    report::say(context, "  Version is 1.1.6   OK\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    nlohmann::json section = document()["sections"][0];
    EXPECT_EQ(section["lines"], nlohmann::json::array({"stray"}));
    EXPECT_EQ(section["checks"][0]["lines"], nlohmann::json::array({"Version is 1.1.6   OK"}));
}

// The tally, the repair hint's count and the exit status come from the records alone: a repair
// that failed counts as a problem, a check of no category counts nowhere, a revised outcome
// counts as revised.
TEST_F(JsonDocument, CountsProblemsFromTheRecords) {
    start();
    report::section(context, SectionId::gateway, "");
    report::check(context, CheckId::gatewayConfigDceCellDirectory);
    report::problem(context);
    report::fixable(context);
    report::check(context, CheckId::gatewayConfigMaxServers);
    report::setOutcome(context, report::Outcome::repaired);
    report::check(context, CheckId::gatewayConfigRewrite);
    report::setOutcome(context, report::Outcome::repairFailed);
    EXPECT_EQ(report::tallyOf(context.record).lumCommunication, 1);
    EXPECT_EQ(report::fixableCount(context.record), 1);
    report::revise(context, CheckId::gatewayConfigMaxServers, report::Outcome::repairFailed);
    EXPECT_EQ(report::tallyOf(context.record).lumCommunication, 2);
    report::section(context, SectionId::jdk, "");
    report::check(context, CheckId::jdkLib);
    report::problem(context);
    report::check(context, CheckId::jdkVersion);
    report::problem(context);
    EXPECT_EQ(report::tallyOf(context.record).qixDevelopment, 1);
    EXPECT_EQ(report::tallyOf(context.record).qixRuntime, 1);
    EXPECT_EQ(exitStatus(context), 2);
    nlohmann::json summary = document()["summary"];
    EXPECT_EQ(summary["lumCommunication"], 2);
    EXPECT_EQ(summary["fixable"], 1);
    EXPECT_EQ(summary["exitStatus"], 2);
}

// One run, two views: the text view prints each word as it is said, the JSON view writes its
// document at the end, and the record keeps every word whichever views look on.
TEST(Views, ObserveOneRunAndTheRecordKeepsEveryWord) {
    CheckContext context;
    context.options.noPause = true;
    report::Console console;
    report::TextView text(console, context.options);
    report::JsonView json(console, {});
    context.views = {&text, &json};
    testing::internal::CaptureStdout();
    report::startReport(context);
    std::string banner = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(banner.starts_with("----")) << banner;
    testing::internal::CaptureStdout();
    report::say(context, "WARNING!  early\n");
    report::section(context, SectionId::netharbor, "Checking Netharbor.\n\n");
    report::check(context, CheckId::netharborVersion);
    report::say(context, "  Version is ");
    report::say(context, 4);
    std::string printedBeforeItsLineEnds = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printedBeforeItsLineEnds, "WARNING!  early\nChecking Netharbor.\n\n  Version is 4");
    testing::internal::CaptureStdout();
    report::say(context, "       ERROR: version 5.0 is required.");
    report::problem(context);
    report::endLine(context);
    report::endChecks(context);
    report::debugHeading(context);
    report::say(context, "log\n");
    report::endReport(context);
    std::string rest = testing::internal::GetCapturedStdout();
    context.views.clear();

    const report::RunRecord& record = context.record;
    EXPECT_EQ(record.warnings, "WARNING!  early\n");
    ASSERT_EQ(record.sections.size(), 1u);
    EXPECT_EQ(record.sections[0].checks[0].text,
              "  Version is 4       ERROR: version 5.0 is required.\n");
    EXPECT_EQ(record.debug, "log\n");
    // The text: the rest of the line, the summary, the debug dump; then the document.
    EXPECT_TRUE(rest.starts_with("       ERROR: version 5.0 is required.\n----")) << rest;
    std::size_t document = rest.find("\n{");
    ASSERT_NE(document, std::string::npos) << rest;
    EXPECT_NE(rest.find("Problems specific to APPC communication    1\n"), std::string::npos);
    EXPECT_NE(rest.find("DEBUG OUTPUT\n\nlog\n"), std::string::npos);
    EXPECT_TRUE(json.whole());
    nlohmann::json parsed = nlohmann::json::parse(rest.substr(document + 1));
    EXPECT_EQ(parsed["sections"][0]["checks"][0]["lines"],
              nlohmann::json::array({"Version is 4       ERROR: version 5.0 is required."}));
    EXPECT_EQ(parsed["summary"]["appcCommunication"], 1);
}

// What XML cannot hold, from a hostile value: a control character becomes U+FFFD, a carriage
// return a reference (a reader would take it for a line feed), markup its references, and a
// byte of the code page its character in UTF-8; in an attribute, a line feed and a tab stay.
TEST(JunitView, WritesOnlyWhatXmlHolds) {
    CheckContext context;
    report::Console console(true);
    report::JunitView view(console);
    context.views = {&view};
    report::startReport(context);
    report::section(context, SectionId::jdk, "Checking <the> kit.\n\n");
    report::check(context, CheckId::jdkVersion);
    report::say(context, "  Version is 1\x01\x80 & \"x\"\r\tz\n");
    report::problem(context);
    testing::internal::CaptureStdout();
    report::endReport(context);
    std::string xml = testing::internal::GetCapturedStdout();
    context.views.clear();
    for (unsigned char c : xml)
        ASSERT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << int(c) << " in " << xml;
    EXPECT_NE(xml.find("message=\"Version is 1\xEF\xBF\xBD\u20AC &amp; &quot;x&quot;&#13;&#9;z\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find(">Version is 1\xEF\xBF\xBD\u20AC &amp; \"x\"&#13;\tz\n"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<property name=\"title\" value=\"Checking &lt;the&gt; kit.\"/>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testcase name=\"jdk.installed\" classname=\"jdk\" time=\"0\">\n"
                       "      <skipped "),
              std::string::npos)
        << xml;
}

// The writer prints its buffer once it passes a kilobyte, wherever that falls: right after an
// opening bracket, a name or a comma, the document must come out the same.
TEST(JsonWriter, WritesTheSameDocumentWhereverItsBufferIsPrinted) {
    for (std::size_t pad = 990; pad < 1060; ++pad) {
        SCOPED_TRACE(pad);
        std::string raw;
        report::JsonWriter out([&](std::string_view piece) { raw += piece; });
        out.beginObject();
        out.name("pad");
        out.string(std::string(pad, 'p'));
        out.name("list");
        out.beginArray();
        out.beginObject();
        out.endObject();
        out.beginArray();
        out.endArray();
        out.beginObject();
        out.name("n");
        out.number(1);
        out.name("t");
        out.boolean(true);
        out.endObject();
        out.raw("null");
        out.string("x");
        out.endArray();
        out.endObject();
        EXPECT_TRUE(out.finish());
        nlohmann::json expected = {{"pad", std::string(pad, 'p')},
                                   {"list", nlohmann::json::array({nlohmann::json::object(),
                                                                   nlohmann::json::array(),
                                                                   {{"n", 1}, {"t", true}},
                                                                   nullptr,
                                                                   "x"})}};
        ASSERT_TRUE(nlohmann::json::accept(raw)) << raw;
        EXPECT_EQ(nlohmann::json::parse(raw), expected);
    }
}

// A sequence of calls that makes no whole document fails at the end, whatever was written;
// indented, the writer lays a document out as people read it.
TEST(JsonWriter, ChecksItsNestingAndIndentsOnRequest) {
    using Calls = void (*)(report::JsonWriter&);
    const struct {
        const char* what;
        Calls calls;
    } broken[] = {
        {"nothing", [](report::JsonWriter&) {}},
        {"an object left open", [](report::JsonWriter& out) { out.beginObject(); }},
        {"a name outside an object",
         [](report::JsonWriter& out) {
             out.beginArray();
             out.name("n");
             out.number(1);
             out.endArray();
         }},
        {"a value without its name",
         [](report::JsonWriter& out) {
             out.beginObject();
             out.number(1);
             out.endObject();
         }},
        {"a name without its value",
         [](report::JsonWriter& out) {
             out.beginObject();
             out.name("n");
             out.endObject();
         }},
        {"an end that does not match",
         [](report::JsonWriter& out) {
             out.beginObject();
             out.endArray();
         }},
        {"two values",
         [](report::JsonWriter& out) {
             out.number(1);
             out.number(2);
         }},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.what);
        std::string text;
        report::JsonWriter out([&](std::string_view piece) { text += piece; });
        c.calls(out);
        EXPECT_FALSE(out.finish());
    }

    std::string text;
    report::JsonWriter out([&](std::string_view piece) { text += piece; }, true);
    out.beginObject();
    out.name("a");
    out.beginArray();
    out.number(1);
    out.beginObject();
    out.endObject();
    out.endArray();
    out.name("b");
    out.string("x");
    out.endObject();
    EXPECT_TRUE(out.finish());
    EXPECT_EQ(text, "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": \"x\"\n}\n");
}

} // namespace
