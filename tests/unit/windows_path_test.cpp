/*
 * Tests how Windows paths map into a host tree of drive folders, and which paths name devices. The
 * mapping test builds drive folders in mixed case and checks case-insensitive look-up, resolution
 * of dots, defaults for a missing drive and the refusal of wildcards. A second test maps with an
 * empty drives root. The last test sorts paths into device names and ordinary files.
 */
#include "fixture.h"
#include "platform/system.h"
#include "platform/windows-path.h"

#include <gtest/gtest.h>

namespace {

using platform::mapWindowsPath;

TEST(WindowsPath, MapsDrivesAndFindsComponentsRegardlessOfCase) {
    auto drives = fixture::scratchDirectory();
    // Drive folders c and d are lower case and E is upper, so a drive letter is looked up
    // regardless of case as well.
    fixture::writeFile(drives / "c/JDK1.1.6/lib/classes.zip", "");
    fixture::writeFile(drives / "d/Marrowind/lib/Kestrin20.jar", "");
    // Two names that differ only in case; the expected result picks the one spelled exactly as
    // asked.
    fixture::writeFile(drives / "d/Marrowind/lib/kestrin20.JAR", "");
    // Components that are not found keep the spelling the caller gave, after the last one that was
    // found, as the "missing\\x" case expects.
    fixture::writeFile(drives / "E/Tools/x.txt", "");
    const std::string root = drives.string();
    struct {
        const char* windows;
        std::string posix;
    } cases[] = {
        {"c:\\jdk1.1.6\\lib\\classes.zip", root + "/c/JDK1.1.6/lib/classes.zip"},
        {"C:\\JDK1.1.6\\LIB", root + "/c/JDK1.1.6/lib"},
        {"\\jdk1.1.6\\\\lib\\", root + "/c/JDK1.1.6/lib"},
        {"D:\\marrowind\\lib\\kestrin20.JAR", root + "/d/Marrowind/lib/kestrin20.JAR"},
        {"d:\\MARROWIND\\missing\\x", root + "/d/Marrowind/missing/x"},
        {"e:\\tools\\X.TXT", root + "/E/Tools/x.txt"},
        {"f:\\", root + "/f"},
        // The current directory is the root of drive c, which no relative path leaves.
        {"relative\\name", root + "/c/relative/name"},
        // Dots resolve by name before any look-up, and never above a drive's root.
        {"d:\\missing\\..\\Marrowind\\.\\lib", root + "/d/Marrowind/lib"},
        {"C:\\..\\..\\jdk1.1.6", root + "/c/JDK1.1.6"},
        {"\\..\\JDK1.1.6\\lib\\..\\..\\..", root + "/c"},
        {"..\\a\\..\\..\\b", root + "/c/b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mapWindowsPath(c.windows, root), c.posix) << c.windows;
    // Wildcard characters give no path at all, even where a file would match.
    EXPECT_EQ(mapWindowsPath("d:\\Marrowind\\lib\\*.jar", root), std::nullopt);
    EXPECT_EQ(mapWindowsPath("d:\\Marrowind\\lib\\kestrin?0.jar", root), std::nullopt);
    // The scratch tree is removed only when the test reaches its end.
    std::filesystem::remove_all(drives);
}

TEST(WindowsPath, WithoutADrivesFolderEveryDriveIsTheRoot) {
    // With no drives folder, every drive letter maps to the host root and the name comes out in
    // lower case.
    EXPECT_EQ(mapWindowsPath("c:\\tmp", ""), "/tmp");
    EXPECT_EQ(mapWindowsPath("Q:\\TMP", ""), "/tmp");
    // A relative path stays relative here, so leading ".." survive instead of stopping at a drive
    // root.
    EXPECT_EQ(mapWindowsPath("..\\a\\..\\..\\b", ""), "../../b");
}

// The names by which Windows opens a device instead of a file, which the Windows backend
// refuses before it opens anything.
TEST(WindowsPath, KnowsDeviceNames) {
    const char* const devices[] = {
        "CON",
        "nul",
        "C:\\Tollan\\bin\\NUL",
        "c:\\x\\com1.ini",
        "C:\\x\\LPT9",
        "c:aux",
        "C:\\x\\nul .txt",
        "C:\\x\\CONOUT$",
        "C:\\x\\com1:",
        "\\\\.\\C:\\x",
        "\\\\.\\pipe\\x",
        "//./PhysicalDrive0",
        "\\\\?\\pipe\\x",
        "prn.dat",
        "C:/Tollan/bin/Conin$",
    };
    const char* const files[] = {
        "C:\\Tollan\\bin\\tollancli.ini",
        "C:\\x\\com10",
        "C:\\x\\com0",
        "C:\\x\\console",
        "C:\\nul\\tollancli.ini",
        "\\\\?\\C:\\x",
        "\\\\?\\UNC\\server\\share\\x",
        "\\\\server\\share\\nulls",
        "C:\\x\\lpt",
        "",
    };
    for (const char* path : devices)
        EXPECT_TRUE(platform::isDeviceName(path)) << path;
    for (const char* path : files)
        EXPECT_FALSE(platform::isDeviceName(path)) << path;
}

} // namespace
