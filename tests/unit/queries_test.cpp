/*
 * Tests the platform queries against a registry built from export text by fixture::startPlatform:
 * reading key values, resolving environment variables from the process, user and system settings,
 * reading folder values in the code page, walking lines, and checking paths and files. Each
 * fixture starts its own platform before it opens keys, because the queries read whatever registry
 * was started last. Failures are checked through the text that `valueOr` and `logged` append to a
 * log string, so the expected reports are spelled out whole.
 */
#include "fixture.h"
#include "sys/queries.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

// The error text as the log reports it, with the CR LF that ends it.
const std::string notFound = "The system cannot find the file specified.\r\n";
// The system key under HKEY_LOCAL_MACHINE whose missing or unreadable DEMOVAR the environment
// tests expect in the log.
const std::string systemEnvironment =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

std::string stringOf(std::size_t length) {
    return std::string(length, 'x');
}

// Values either side of a length: a 999-character string reads whole and a 1000-character one is
// refused, so the read's limit lies between them.
class RegistryQueries : public testing::Test {
  protected:
    void SetUp() override {
        fixture::startPlatform("REGEDIT4\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Demo]\n"
                               "@=\"default\"\n"
                               "\"Long999\"=\"" +
                               stringOf(999) +
                               "\"\n"
                               "\"Long1000\"=\"" +
                               stringOf(1000) +
                               "\"\n"
                               "\"Number\"=dword:00434241\n"
                               "\"Full\"=dword:44434241\n"
                               "\"Blob\"=hex:" +
                               blob(1000) +
                               "\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Empty]\n");
        auto opened = openMachineKey("SOFTWARE\\Demo");
        ASSERT_TRUE(opened);
        key = std::move(*opened);
    }

    static std::string blob(int bytes) {
        std::string hex;
        for (int i = 0; i < bytes; ++i)
            hex += i == 0 ? "41" : ",41";
        return hex;
    }

    std::string read(const char* name) { return readKeyValue(key, name).valueOr("<none>", log); }

    ScopedKey key;
    std::string log;
};

TEST_F(RegistryQueries, ReadsValuesThatFitTheBuffer) {
    // The name is asked in lower case and still finds "Long999".
    EXPECT_EQ(read("long999"), stringOf(999));
    // A null name and an empty name both read the default value written as @.
    EXPECT_EQ(read(nullptr), "default");
    EXPECT_EQ(read(""), "default");
    EXPECT_EQ(log, "");
}

TEST_F(RegistryQueries, TextOfNonStringDataEndsWithTheData) {
    // Number's dword has a zero high byte and reads as three characters, Full's has none and reads
    // as four: the text ends with the data, not at a zero of its own.
    EXPECT_EQ(read("Number"), "ABC");
    EXPECT_EQ(read("Full"), "ABCD");
    EXPECT_EQ(read("Blob"), std::string(1000, 'A'));
}

TEST_F(RegistryQueries, ReportsAValueTooLongForTheBuffer) {
    EXPECT_EQ(read("Long1000"), "<none>");
    EXPECT_EQ(log, "Unable to get the value of \"Long1000\".\n  Key: SOFTWARE\\Demo\n"
                   "  Error code: 234\n  Error text: More data is available.\r\n\n");
}

TEST_F(RegistryQueries, ReportsAMissingDefaultValueWithEmptyQuotes) {
    // The trailing backslash still opens the key, and the report names the path exactly as it was
    // given.
    auto empty = openMachineKey("SOFTWARE\\Empty\\");
    ASSERT_TRUE(empty);
    auto value = readKeyValue(*empty, nullptr);
    // `logged` gives false for the error and writes its report, so the value is not read further.
    ASSERT_FALSE(value.logged(log));
    EXPECT_EQ(value.error().code, 2);
    EXPECT_EQ(log, "Unable to get the value of \"\".\n  Key: SOFTWARE\\Empty\\\n"
                   "  Error code: 2\n  Error text: " +
                       notFound + "\n");
}

TEST_F(RegistryQueries, ReportsKeysThatDoNotOpen) {
    // A leading backslash fails with a different code from a key that does not exist.
    for (const char* path : {"SOFTWARE\\Missing", "\\SOFTWARE"})
        EXPECT_FALSE(openMachineKey(path).logged(log)) << path;
    EXPECT_EQ(log, "Unable to open key \"SOFTWARE\\Missing\".\n  Error code: 2\n  Error text: " +
                       notFound + "\n" +
                       "Unable to open key \"\\SOFTWARE\".\n  Error code: 161\n"
                       "  Error text: The specified path is invalid.\r\n\n");
}

class EnvironmentQueries : public testing::Test {
  protected:
    // The tests set DEMOVAR in the process environment, so it is unset after each one so that the
    // next test does not see it.
    void TearDown() override { ::unsetenv("DEMOVAR"); }

    // The user and system settings of DEMOVAR; an empty text leaves it unset.
    void settings(const std::string& user, const std::string& system) {
        // The user value is written as DemoVar and the system one as DEMOVAR, so a match has to
        // ignore case.
        std::string text = "REGEDIT4\n[HKEY_CURRENT_USER\\Environment]\n";
        if (!user.empty())
            text += "\"DemoVar\"=\"" + user + "\"\n";
        text += "[HKEY_LOCAL_MACHINE\\" + systemEnvironment + "]\n";
        if (!system.empty())
            text += "\"DEMOVAR\"=\"" + system + "\"\n";
        fixture::startPlatform(text);
    }

    // The resolved value is returned, and its warnings and log words are kept in the members so
    // the test can compare them.
    std::string resolve(const char* name) {
        ResolvedVariable resolved = resolveEnvironmentVariable(name);
        output = resolved.said;
        log = resolved.logWords;
        return resolved.value;
    }

    std::string log;
    std::string output;
};

TEST_F(EnvironmentQueries, VariableSetNowhere) {
    settings("", "");
    // A variable set nowhere resolves to an empty text, and the missing system value is logged.
    EXPECT_EQ(resolve("DEMOVAR"), "");
    EXPECT_EQ(output, "");
    EXPECT_EQ(log, "Unable to get the value of \"DEMOVAR\".\n  Key: " + systemEnvironment +
                       "\n  Error code: 2\n  Error text: " + notFound + "\n");
}

TEST_F(EnvironmentQueries, VariableSetOnlyByTheUser) {
    settings("c:\\\\user", "");
    ::setenv("DEMOVAR", "c:\\process", 1);
    // The process value wins over the user setting, and the lower-case name still finds it.
    EXPECT_EQ(resolve("demovar"), "c:\\process");
    EXPECT_EQ(output, "");
    // The system setting is read and its absence logged even when the process has the variable.
    EXPECT_EQ(log, "Unable to get the value of \"demovar\".\n  Key: " + systemEnvironment +
                       "\n  Error code: 2\n  Error text: " + notFound + "\n");
}

TEST_F(EnvironmentQueries, SettingsOfExactly512CharactersPassQuietly) {
    // 512 characters is the longest setting that passes without a warning.
    settings(stringOf(512), stringOf(512));
    resolve("DEMOVAR");
    EXPECT_EQ(output, "");
    EXPECT_EQ(log, "");
}

TEST_F(EnvironmentQueries, SettingsOver512CharactersAreWarnedAboutUserFirst) {
    settings(stringOf(513), std::string(600, 'y'));
    resolve("DEMOVAR");
    // Each warning ends with an empty line, and the user's warning comes before the system's.
    EXPECT_EQ(output, "WARNING!  User environment variable DEMOVAR is more than 512 characters.\n"
                      "  The value will be truncated by Windows.\n\n"
                      "WARNING!  System environment variable DEMOVAR is more than 512 characters.\n"
                      "  The value will be truncated by Windows.\n\n");
    EXPECT_EQ(log, "DEMOVAR (user) = " + stringOf(513) + "\n\n" +
                       "DEMOVAR (system) = " + std::string(600, 'y') + "\n\n");
}

TEST_F(EnvironmentQueries, SystemSettingTooLongToReadIsLoggedNotWarned) {
    // Neither setting is warned about: the system read fails at 1000 characters and only its error
    // is logged.
    settings(stringOf(1000), stringOf(1000));
    resolve("DEMOVAR");
    EXPECT_EQ(output, "");
    EXPECT_EQ(log, "Unable to get the value of \"DEMOVAR\".\n  Key: " + systemEnvironment +
                       "\n  Error code: 234\n  Error text: More data is available.\r\n\n");
}

TEST_F(EnvironmentQueries, ExpandsOnlyReferencesToSetVariables) {
    settings("", "x");
    ::setenv("DEMOVAR", "%DemoRoot%\\lib;%UNSET%x;%UNSET%DEMOROOT%;100%", 1);
    ::setenv("DEMOROOT", "c:\\demo", 1);
    // %DemoRoot% matches DEMOROOT whatever the case. %UNSET% stays as written, and the walk goes
    // on after its closing %, so in %UNSET%DEMOROOT% the text DEMOROOT% has no opening % left and
    // is also kept. A lone % at the end is kept too.
    EXPECT_EQ(resolve("DEMOVAR"), "c:\\demo\\lib;%UNSET%x;%UNSET%DEMOROOT%;100%");
    ::unsetenv("DEMOROOT");
}

TEST_F(EnvironmentQueries, AnExpansionPastTheBufferEndsInsideIt) {
    settings("", "x");
    // Up to Windows' own limit for a variable, 32,767 characters with the terminator, the
    // value is whole: a PATH of several thousand characters is ordinary.
    ::setenv("DEMOROOT", std::string(3000, 'r').c_str(), 1);
    ::setenv("DEMOVAR", "%DEMOROOT%;%DEMOROOT%", 1);
    // 3000 + 1 + 3000 = 6001 characters, well inside the limit.
    EXPECT_EQ(resolve("DEMOVAR"), std::string(3000, 'r') + ";" + std::string(3000, 'r'));
    ::setenv("DEMOROOT", std::string(20000, 'r').c_str(), 1);
    // 20000 + 1 + 12765 = 32766 characters, so the expansion is cut where that many characters and
    // a terminator fill 32,767.
    EXPECT_EQ(resolve("DEMOVAR"), std::string(20000, 'r') + ";" + std::string(12765, 'r'));
    ::unsetenv("DEMOROOT");
}

TEST(FolderValues, ANameOutsideTheCodePageIsNotGiven) {
    // As the registry editor exports: UTF-16. Windows-1252 has é, but not ł.
    std::u16string text = u"Windows Registry Editor Version 5.00\r\n"
                          u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Demo]\r\n"
                          u"\"Outside\"=\"C:\\\\Tollan\u0142\"\r\n"
                          u"\"Inside\"=\"C:\\\\Tollan\u00e9\"\r\n"
                          u"\"Asked\"=\"C:\\\\Tollan?\"\r\n"
                          u"\"Expand\"=hex(2):43,00,3a,00,42,01,00,00\r\n";
    // A byte order mark, then each UTF-16 unit with its low byte first, as a little-endian file
    // holds it.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    fixture::startPlatform(bytes);
    auto key = openMachineKey("SOFTWARE\\Demo");
    ASSERT_TRUE(key);
    // Each call dereferences the successful read, which leaves an optional that is empty when the
    // folder cannot be given in the code page.
    auto folder = [&](const char* name) { return *readFolderValue(*key, name); };
    EXPECT_EQ(folder("Outside"), std::nullopt);
    // The hex(2) value is not given as a folder either.
    EXPECT_EQ(folder("Expand"), std::nullopt);
    // é exists in the code page, so it is given as its single byte there.
    EXPECT_EQ(folder("Inside"), "C:\\Tollan\xE9");
    // A question mark of the value's own is no lost character.
    EXPECT_EQ(folder("Asked"), "C:\\Tollan?");
    // A value that is not there is an error, which the checks read as an empty folder.
    std::string log;
    // The missing value gives the fallback "" and still writes a report to the log.
    EXPECT_EQ(readFolderValue(*key, "Missing").valueOr("", log), "");
    EXPECT_NE(log, "");
    // The text itself reads as before, with its stand-in.
    EXPECT_EQ(*readKeyValue(*key, "Outside"), "C:\\Tollan?");
}

// Each line with where it starts, a last one without a line feed included; the walk ends
// whenever the taker says so, and never loops.
TEST(ForEachLine, GivesEveryLineOnceWithItsStart) {
    // Starts are offsets into the text, lines leave out their line feed but keep a carriage
    // return, and a final line feed adds no empty line.
    struct Case {
        std::string text;
        std::vector<std::pair<std::size_t, std::string>> lines;
    } cases[] = {
        {"", {}},
        {"a", {{0, "a"}}},
        {"a\n", {{0, "a"}}},
        {"a\nbc", {{0, "a"}, {2, "bc"}}},
        {"\n\nx\r\n", {{0, ""}, {1, ""}, {2, "x\r"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::pair<std::size_t, std::string>> lines;
        // The taker returns true to go on.
        forEachLine(c.text, [&](std::size_t start, std::string_view line) {
            lines.emplace_back(start, line);
            return true;
        });
        EXPECT_EQ(lines, c.lines);
    }
    int taken = 0;
    // The taker returns false on its second call, so the third line is never given.
    forEachLine("a\nb\nc", [&](std::size_t, std::string_view) { return ++taken < 2; });
    EXPECT_EQ(taken, 2);
}

TEST(PathTooLong, FromMaxPathOn) {
    // 3 + 256 = 259 characters pass; 260 are too long.
    EXPECT_FALSE(pathTooLong("C:\\" + std::string(256, 'x')));
    EXPECT_TRUE(pathTooLong("C:\\" + std::string(257, 'x')));
}

TEST(FileExists, FilesAndDirectoriesButNoWildcards) {
    // The scratch directory serves as the drives: its "c" folder is drive C.
    auto drives = fixture::scratchDirectory();
    fixture::writeFile(drives / "c/JDK/lib/classes.zip", "zip");
    fixture::startPlatform("REGEDIT4\n", drives);
    EXPECT_TRUE(fileExists("c:\\jdk\\lib\\classes.zip"));
    // Names match whatever their case, and a directory counts as existing.
    EXPECT_TRUE(fileExists("C:\\JDK\\LIB"));
    // A path without a drive is taken on drive C.
    EXPECT_TRUE(fileExists("\\jdk"));
    EXPECT_TRUE(fileExists("c:\\"));
    // Names with * or ? match nothing, even where a file would fit them.
    EXPECT_FALSE(fileExists("c:\\jdk\\lib\\*.zip"));
    EXPECT_FALSE(fileExists("c:\\jdk\\lib\\classes.zi?"));
    // No "d" folder exists, so drive D has nothing on it.
    EXPECT_FALSE(fileExists("d:\\jdk"));
    // Only EXPECT checks come before this line, so the directory is removed even when one of them
    // fails.
    std::filesystem::remove_all(drives);
}

} // namespace
