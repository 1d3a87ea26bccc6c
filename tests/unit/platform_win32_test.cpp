// The Windows backend's dealings with what the ANSI code page cannot hold, under Wine
// (fault-walks-wine): values read wide and never given as a look-alike, the environment
// expanded up to Windows' own limit, the error mode set at the start, and a file as standard
// output left to the C runtime (check_console_wine.py shows a console written in UTF-16).
#include "platform/platform.h"
#include "platform/windows.h"
#include "sys/queries.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

// ł (U+0142) has no byte in Windows-1252, whose best fit for it is l; é (U+00E9) has one.
const wchar_t* const outside = L"C:\\Tollan\u0142";
// é has the byte 0xE9 in Windows-1252, so a value holding it converts to ANSI without loss, as the
// tests below expect.
const wchar_t* const inside = L"C:\\Tollan\u00e9";

// Both variables are removed after each test, so no value set here is seen by a later test in the
// process.
struct Environment : testing::Test {
    void TearDown() override {
        SetEnvironmentVariableW(L"PREREQ_TEST_A", nullptr);
        SetEnvironmentVariableW(L"PREREQ_TEST_B", nullptr);
    }
};

// The lookup ignores case ("prereq_test_a" finds PREREQ_TEST_A), and `lost` is set only by a
// character the code page lacks. An unset name gives 203, Windows' ERROR_ENVVAR_NOT_FOUND.
TEST_F(Environment, ACharacterOutsideTheCodePageIsGivenAsQuestionMarkAndSaidSo) {
    SetEnvironmentVariableW(L"PREREQ_TEST_A", outside);
    SetEnvironmentVariableW(L"PREREQ_TEST_B", inside);
    bool lost = false;
    std::string value;
    EXPECT_EQ(platform::environmentValue("PREREQ_TEST_B", &value, &lost), 0);
    EXPECT_EQ(value, "C:\\Tollan\xE9");
    EXPECT_FALSE(lost);
    EXPECT_EQ(platform::environmentValue("prereq_test_a", &value, &lost), 0);
    EXPECT_EQ(value, "C:\\Tollan?");
    EXPECT_TRUE(lost);
    EXPECT_EQ(platform::environmentValue("PREREQ_TEST_UNSET", &value, &lost), 203);

    // What a reference expands to counts as well.
    std::string out;
    // Cleared again because the lookup above left it true, so the next check shows what this
    // expansion alone reports.
    lost = false;
    EXPECT_EQ(platform::expandEnvironment("%PREREQ_TEST_B%;x", &out, &lost), 0);
    EXPECT_EQ(out, "C:\\Tollan\xE9;x");
    EXPECT_FALSE(lost);
    EXPECT_EQ(platform::expandEnvironment("%PREREQ_TEST_A%\\bin", &out, &lost), 0);
    EXPECT_EQ(out, "C:\\Tollan?\\bin");
    EXPECT_TRUE(lost);
}

// A refers to B, and only B holds the character outside the code page; the warning still names A,
// the variable that was asked for.
TEST_F(Environment, TheReportWarnsOfAValueOutsideTheCodePage) {
    SetEnvironmentVariableW(L"PREREQ_TEST_A", L"%PREREQ_TEST_B%\\bin");
    SetEnvironmentVariableW(L"PREREQ_TEST_B", outside);
    ResolvedVariable resolved = resolveEnvironmentVariable("PREREQ_TEST_A");
    EXPECT_EQ(resolved.value, "C:\\Tollan?\\bin");
    EXPECT_EQ(resolved.said,
              "WARNING!  Environment variable PREREQ_TEST_A holds characters the code page "
              "lacks.\n  Each is examined as ?, so no folder is taken for a look-alike.\n\n");
}

// `lost` is never reset in this test and stays false, so cutting a result at the limit does not
// count as a lost character.
TEST_F(Environment, ExpandedUpToWindowsOwnLimit) {
    std::string out;
    bool lost = false;
    SetEnvironmentVariableA("PREREQ_TEST_A", std::string(3000, 'r').c_str());
    EXPECT_EQ(platform::expandEnvironment("%PREREQ_TEST_A%;%PREREQ_TEST_A%", &out, &lost), 0);
    EXPECT_EQ(out, std::string(3000, 'r') + ";" + std::string(3000, 'r'));
    // Past the limit, what fits.
    SetEnvironmentVariableA("PREREQ_TEST_A", std::string(20000, 'r').c_str());
    EXPECT_EQ(platform::expandEnvironment("%PREREQ_TEST_A%;%PREREQ_TEST_A%", &out, &lost), 0);
    // 20000 + 1 + 12765 = 32766 characters, the same length at which the platform-independent
    // expansion in the start tests is cut.
    EXPECT_EQ(out, std::string(20000, 'r') + ";" + std::string(12765, 'r'));
    EXPECT_FALSE(lost);
}

TEST(Registry, AStringOutsideTheCodePageIsNotHeldExactly) {
    const wchar_t* path = L"Software\\prereq-test";
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // Sizes passed here are in bytes and include the terminating wide NUL.
    auto set = [&](const wchar_t* name, DWORD type, const void* data, std::size_t size) {
        RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data),
                       static_cast<DWORD>(size));
    };
    set(L"Outside", REG_SZ, outside, (wcslen(outside) + 1) * sizeof(wchar_t));
    set(L"Inside", REG_SZ, inside, (wcslen(inside) + 1) * sizeof(wchar_t));
    set(L"Expand", REG_EXPAND_SZ, outside, (wcslen(outside) + 1) * sizeof(wchar_t));
    // The number equals ł's code point, yet a REG_DWORD holds no text, so it is held exactly all
    // the same.
    DWORD number = 0x142;
    set(L"Number", REG_DWORD, &number, sizeof number);
    RegCloseKey(key);

    platform::KeyHandle opened;
    ASSERT_EQ(platform::openKey(platform::RootKey::currentUser, "Software\\prereq-test", &opened),
              0);
    // Both string types are checked, the value name's case is ignored ("expand"), and a missing
    // value counts as held exactly.
    EXPECT_FALSE(platform::valueHeldExactly(opened, "Outside"));
    EXPECT_FALSE(platform::valueHeldExactly(opened, "expand"));
    EXPECT_TRUE(platform::valueHeldExactly(opened, "Inside"));
    EXPECT_TRUE(platform::valueHeldExactly(opened, "Number"));
    EXPECT_TRUE(platform::valueHeldExactly(opened, "Missing"));
    // What the ANSI query gives in its place: a look-alike (Windows' best fit), or ?.
    unsigned char data[64];
    std::uint32_t size = sizeof data;
    ASSERT_EQ(platform::queryValue(opened, "Outside", data, &size), 0);
    std::string text(reinterpret_cast<char*>(data));
    EXPECT_TRUE(text == "C:\\Tollanl" || text == "C:\\Tollan?") << text;
    platform::closeKey(opened);
    RegDeleteKeyW(HKEY_CURRENT_USER, path);
}

// SetErrorMode returns the mode it replaces, so the mode is read by setting 0 and then put back.
TEST(ErrorMode, NoSystemDialogAfterThePreparation) {
    // Cleared first, so any flag found afterwards was set by prepareProcess.
    SetErrorMode(0);
    platform::prepareProcess();
    UINT mode = SetErrorMode(0);
    SetErrorMode(mode);
    EXPECT_EQ(mode & (SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX),
              static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
}

// Each test may swap standard output for a file; the handle in use before is put back afterwards.
struct Console : testing::Test {
    void SetUp() override { saved = GetStdHandle(STD_OUTPUT_HANDLE); }
    void TearDown() override { SetStdHandle(STD_OUTPUT_HANDLE, saved); }
    HANDLE saved = nullptr;
};

// With standard output pointing to a file, writeConsole answers notConsole and writes no byte,
// which the file's size of zero confirms; printing the text is left to the C runtime.
TEST_F(Console, AFileTakesNothingFromTheConsoleWriter) {
    wchar_t folder[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    // A unique number of 0 makes GetTempFileNameW create the file, and CREATE_ALWAYS then opens it
    // empty.
    GetTempFileNameW(folder, L"pq", 0, name);
    HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    EXPECT_EQ(platform::writeConsole("C:\\Tollan\xE9\n", false),
              platform::ConsoleWrite::notConsole);
    EXPECT_EQ(GetFileSize(file, nullptr), 0u);
    CloseHandle(file);
    DeleteFileW(name);
}

} // namespace
