// What the Windows backend keeps of a file that a repair replaces, and what it refuses to open,
// seen under Wine (fault-walks-wine).
#include "platform/platform.h"
#include "platform/windows.h"
#include "workstation.h"

#include <gtest/gtest.h>

namespace {

const char* const configuration = "C:\\Tollan\\bin\\tollancli.ini";

FILETIME creationTime(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExA(path, GetFileExInfoStandard, &data);
    return data.ftCreationTime;
}

// ReplaceFile gives the new file the old one's identity on Windows; Wine's moves the old file
// to the backup name and the new one into place, so what is kept there is what the backend
// gave the new file itself.
TEST(WindowsReplace, KeepsAttributesAndCreationTime) {
    workstation::setUp("REGEDIT4\n");
    workstation::writeFile(configuration, "old\r\n");
    SYSTEMTIME when = {2001, 2, 0, 3, 4, 5, 6, 0};
    FILETIME created;
    ASSERT_TRUE(SystemTimeToFileTime(&when, &created));
    HANDLE file = CreateFileA(configuration, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(file, &created, nullptr, nullptr));
    CloseHandle(file);
    FILETIME before = creationTime(configuration);
    ASSERT_TRUE(SetFileAttributesA(configuration, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

    EXPECT_EQ(platform::replaceFile(configuration, "new\r\n"), platform::ReplaceResult::replaced);
    EXPECT_EQ(workstation::readFile(configuration), "new\r\n");
    EXPECT_EQ(GetFileAttributesA(configuration),
              DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    // Wine on Linux keeps no creation time of its own: it takes none that is set, and gives a
    // file written anew a new one. Where the system keeps one, the repair keeps it.
    FILETIME after = creationTime(configuration);
    if (CompareFileTime(&before, &created) == 0) {
        EXPECT_EQ(CompareFileTime(&after, &before), 0) << "creation time not kept";
    }
    EXPECT_EQ(workstation::files(), std::set<std::string>{"c:\\tollan\\bin\\tollancli.ini"});
    workstation::tearDown();
}

// Devices are refused by name before anything is opened, and by their type once open: Wine's
// Z: drive reaches the Unix devices, whose type is FILE_TYPE_CHAR.
TEST(WindowsOpen, RefusesDevices) {
    const char* const devices[] = {"NUL",  "CON",           "C:\\Tollan\\nul.ini", "\\\\.\\NUL",
                                   "COM1", "Z:\\dev\\zero", "Z:\\dev\\urandom"};
    for (const char* path : devices) {
        std::size_t read = 0;
        EXPECT_FALSE(platform::readFile(path, platform::noLimit, [&](std::string_view piece) {
            read += piece.size();
        })) << path;
        EXPECT_EQ(read, 0u) << path;
    }
}

} // namespace
