#include "checks/catalog.h"
#include "checks/check-id.h"
#include "checks/cmd-quoting.h"
#include "checks/remedy.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

// A run's records holding the values that remedies name, as the checks that read them record
// them; an empty value is not recorded, as when the check did not run.
report::RunRecord recordOf(const std::string& baseDir, const std::string& ideDir,
                           const std::string& ideVersion, const std::string& gatewayDir) {
    report::RunRecord record;
    const struct {
        CheckId check;
        const char* fact;
        const std::string& value;
    } found[] = {
        {CheckId::baseProductVersion, "folder", baseDir},
        {CheckId::ideVersion, "version", ideVersion},
        {CheckId::ideDirectory, "folder", ideDir},
        {CheckId::gatewayVersion, "folder", gatewayDir},
    };
    for (const auto& each : found) {
        if (each.value.empty())
            continue;
        record.sections.push_back({sectionOf(each.check), {}, {}, {}});
        record.sections.back().checks.push_back(
            {each.check, report::Outcome::ok, false, {{each.fact, each.value}}, {}});
    }
    return record;
}

struct RemedyCase {
    const char* name;
    CheckId check;
    std::string baseDir, ideDir, ideVersion, gatewayDir;
    // Each must stand in the text; the command as a whole, or none.
    std::vector<std::string> inText;
    std::optional<std::string> command;
};

// What the administrator is told: the workstation's own folders where the run read them, a
// placeholder and where to find its value where it did not, and no command that a console
// would change or cut (a quote, a %, a line end in a value from the registry).
TEST(ConcreteRemedy, NamesTheValuesTheRunRead) {
    const RemedyCase cases[] = {
        {"feature file, both folders read",
         CheckId::ideFeatureQixDefaultIni,
         R"(C:\Program Files\Marrowind)",
         R"(D:\R&D (x86)\Brisola\)",
         "",
         "",
         {R"(`C:\Program Files\Marrowind\etc\Brisola\ide\features\`)"},
         R"(if not exist "D:\R&D (x86)\Brisola\\ide\features\com-veltrane-qix\default.ini" )"
         R"(copy "C:\Program Files\Marrowind\etc\Brisola\ide\features\com-veltrane-qix\)"
         R"(default.ini" "D:\R&D (x86)\Brisola\\ide\features\com-veltrane-qix\default.ini")"},
        {"feature file, the base product's folder not read",
         CheckId::ideFeatureQixDefaultIni,
         "",
         R"(C:\Brisola)",
         "",
         "",
         {R"(`<BASE_DIR>\etc\Brisola\ide\features\`)",
          R"(<BASE_DIR> stands for the value `BASE_DIR` of )"
          R"(`HKLM\SOFTWARE\Veltrane\Marrowind\CURRENT_VERSION`, which this run did not read.)"},
         R"(if not exist "C:\Brisola\ide\features\com-veltrane-qix\default.ini" copy )"
         R"("<BASE_DIR>\etc\Brisola\ide\features\com-veltrane-qix\default.ini" )"
         R"("C:\Brisola\ide\features\com-veltrane-qix\default.ini")"},
        {"a value that names a placeholder",
         CheckId::ideFeatureQixDefaultIni,
         R"(C:\<Directory>)",
         R"(C:\Brisola)",
         "",
         "",
         {R"(`C:\<Directory>\etc\Brisola\ide\features\`)"},
         R"(if not exist "C:\Brisola\ide\features\com-veltrane-qix\default.ini" copy )"
         R"("C:\<Directory>\etc\Brisola\ide\features\com-veltrane-qix\default.ini" )"
         R"("C:\Brisola\ide\features\com-veltrane-qix\default.ini")"},
        {"a % in a folder",
         CheckId::ideFeatureQixDefaultIni,
         R"(C:\100%\Marrowind)",
         R"(C:\Brisola)",
         "",
         "",
         {"No command is given"},
         std::nullopt},
        {"a double quote in a folder",
         CheckId::gatewayConfigRewrite,
         "",
         "",
         "",
         R"(C:\Tollan" & del C:\x & ")",
         {"No command is given"},
         std::nullopt},
        {"a line end in a folder",
         CheckId::gatewayConfigRewrite,
         "",
         "",
         "",
         "C:\\Tollan\r\ndel C:\\x",
         {"No command is given"},
         std::nullopt},
        {"the IDE's version in its key",
         CheckId::ideDirectory,
         "",
         "",
         "2.0",
         "",
         {"where the command shows `<CurrentVersion>`"},
         R"(for %I in ("<Brisola's folder>\.") do reg add )"
         R"("HKLM\SOFTWARE\Veltrane\Brisola for Windows\2.0\install" /v Directory /d "%~fI" )"
         R"(/f /reg:32)"},
        {"no command at all",
         CheckId::gatewayConfigDceCellDirectory,
         "",
         "",
         "",
         R"(C:\Tollan)",
         {R"(`C:\Tollan\bin\tollancli.ini`)"},
         std::nullopt},
    };
    for (const RemedyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConcreteRemedy remedy =
            concreteRemedy(c.check, recordOf(c.baseDir, c.ideDir, c.ideVersion, c.gatewayDir));
        for (const std::string& words : c.inText)
            EXPECT_NE(remedy.text.find(words), std::string::npos) << remedy.text;
        EXPECT_EQ(remedy.command, c.command);
    }
}

// A check records a value it could not read (a key missing, a value empty or unreadable) as an
// empty fact: the remedy then reads as when the check never ran, and so does one whose value
// holds a placeholder's own text, which is a value like any other and is not replaced again.
TEST(ConcreteRemedy, TakesAnEmptyFactForAValueNotRead) {
    report::RunRecord empty;
    empty.sections.push_back({sectionOf(CheckId::gatewayVersion), {}, {}, {}});
    empty.sections.back().checks.push_back(
        {CheckId::gatewayVersion, report::Outcome::problem, false, {{"folder", ""}}, {}});
    ConcreteRemedy none = concreteRemedy(CheckId::gatewayConfigRewrite, report::RunRecord());
    ConcreteRemedy unread = concreteRemedy(CheckId::gatewayConfigRewrite, empty);
    EXPECT_EQ(unread.text, none.text);
    EXPECT_EQ(unread.command, none.command);
    EXPECT_NE(none.text.find("which this run did not read"), std::string::npos) << none.text;

    ConcreteRemedy named = concreteRemedy(CheckId::gatewayConfigRewrite,
                                          recordOf("", "", "", "C:\\<Installation Directory>"));
    EXPECT_NE(named.text.find("C:\\<Installation Directory>\\bin"), std::string::npos)
        << named.text;
    EXPECT_EQ(named.text.find("which this run did not read"), std::string::npos) << named.text;
}

const char* const notOnADrive = "a folder that it would name is no full path on a drive";
const char* const notTyped = "a folder or version that it would name holds a double quote";

// A command names only a full path on one of the workstation's drives that the checker itself
// would open: never a share, a pipe or a device, which pasting it into an elevated console
// would connect to, nor a relative path, which leads wherever the console stands.
TEST(ConcreteRemedy, CommandsOnlyForFoldersOnTheWorkstationsDrives) {
    const struct {
        const char* folder;
        bool command;
    } cases[] = {
        {R"(C:\Tollan)", true},
        {R"(z:\Tollan\)", true},
        {R"(C:\)", true},
        {R"(\\.\pipe\prereq)", false},
        {R"(\\server\share)", false},
        {R"(\\server\share\Tollan)", false},
        {R"(//server/share)", false},
        {R"(\\localhost\pipe\prereq)", false},
        {R"(\\?\GLOBALROOT\Device\HarddiskVolume1\Tollan)", false},
        {R"(\\.\PhysicalDrive0)", false},
        {R"(\\?\C:\Tollan)", false},
        {R"(\??\C:\Tollan)", false},
        {R"(C:\Tollan\NUL)", false},
        {R"(C:\com1\Tollan)", false},
        {R"(C:\Tollan\con.txt)", false},
        {R"(C:\Tollan\lpt1 )", false},
        {"Tollan", false},
        {R"(..\Tollan)", false},
        {R"(\Tollan)", false},
        {"C:Tollan", false},
        {"C:", false},
        {"C:/Tollan", false},
        {R"(1:\Tollan)", false},
        {R"(C:\Tol*an)", false},
        {R"(C:\Tollan?)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        ConcreteRemedy remedy =
            concreteRemedy(CheckId::gatewayConfigRewrite, recordOf("", "", "", c.folder));
        EXPECT_EQ(remedy.command.has_value(), c.command) << remedy.command.value_or("");
        EXPECT_EQ(remedy.text.find(notOnADrive) != std::string::npos, !c.command) << remedy.text;
        EXPECT_EQ(remedy.text.find(notTyped), std::string::npos) << remedy.text;
        if (c.command) {
            EXPECT_EQ(*remedy.command, std::string("attrib -h \"") + c.folder +
                                           R"(\bin\tollancli.ini" & attrib -r ")" + c.folder +
                                           R"(\bin\tollancli.ini")");
        }
    }
    // Both folders of a feature file's copy count.
    ConcreteRemedy remedy =
        concreteRemedy(CheckId::ideFeatureQixDefaultIni,
                       recordOf(R"(C:\Marrowind)", R"(\\server\Brisola)", "", ""));
    EXPECT_EQ(remedy.command, std::nullopt);
    EXPECT_NE(remedy.text.find(notOnADrive), std::string::npos) << remedy.text;
}

// The characters of a value as its code page gives them, here the POSIX backend's Windows-1252:
// the five bytes that it leaves undefined are the C1 control characters of their number, the
// others of 0x80 to 0x9F are letters and signs.
TEST(ConcreteRemedy, NoCommandForAControlCharacterOfTheCodePage) {
    const struct {
        const char* folder;
        bool command;
    } cases[] = {
        {"C:\\Tollan\x81", false}, {"C:\\Tollan\x8D", false}, {"C:\\Tollan\x8F", false},
        {"C:\\Tollan\x90", false}, {"C:\\Tollan\x9D", false}, {"C:\\Tollan\x7F", false},
        {"C:\\Tollan\t", false},   {"C:\\Tollan\x80", true},  {"C:\\Tollan\x9C", true},
        {"C:\\Tollan\x9F", true},  {"C:\\Tollan\xA0", true},  {"C:\\Tollan\xE9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.folder)));
        ConcreteRemedy remedy =
            concreteRemedy(CheckId::gatewayConfigRewrite, recordOf("", "", "", c.folder));
        EXPECT_EQ(remedy.command.has_value(), c.command);
        EXPECT_EQ(remedy.text.find(notTyped) != std::string::npos, !c.command) << remedy.text;
    }
}

// The characters a command must not hold, in UTF-8 as a code page of UTF-8 gives them: those
// that a console would take otherwise, and the invisible ones that make it show otherwise than
// it runs. Their neighbours, and text that is not UTF-8.
TEST(CommandText, RefusesControlAndInvisibleFormattingCharacters) {
    const char32_t refused[] = {
        0x0000, 0x0009, 0x001F, 0x0022, 0x0025, 0x007F, 0x0080, 0x0085, 0x009F, 0x061C,
        0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0x2028, 0x2029, 0x202A, 0x202B, 0x202C,
        0x202D, 0x202E, 0x2060, 0x2066, 0x2067, 0x2068, 0x2069, 0x206F, 0xFEFF,
    };
    const char32_t taken[] = {0x0020, 0x0026, 0x0028, 0x005E, 0x00A0, 0x00E9,
                              0x061B, 0x061D, 0x200A, 0x2010, 0x2027, 0x202F,
                              0x205F, 0x2070, 0x20AC, 0xFEFE, 0xFF01, 0x1F600};
    auto utf8 = [](char32_t c) {
        std::string out;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        return out;
    };
    for (char32_t c : refused)
        EXPECT_FALSE(typedAsItIs("C:\\Tollan" + utf8(c) + "\\bin")) << std::hex << unsigned(c);
    for (char32_t c : taken)
        EXPECT_TRUE(typedAsItIs("C:\\Tollan" + utf8(c) + "\\bin")) << std::hex << unsigned(c);
    for (const char* broken : {"C:\\\xC3", "C:\\\x80", "C:\\\xE2\x80", "C:\\\xE2\x80x"})
        EXPECT_FALSE(typedAsItIs(broken)) << testing::PrintToString(std::string(broken));
}

} // namespace
