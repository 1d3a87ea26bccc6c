// The checks reach only paths on the workstation's own drives, whatever a registry value names:
// on Windows a look-up of a path's attributes alone connects to a pipe or a share. Built for
// either backend: on Windows they run under Wine (fault-walks-wine).
#include "app/run.h"
#include "platform/ascii.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "workstation.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(LocalDrive, TheFormOfAPathTells) {
    const struct {
        const char* path;
        bool local;
    } cases[] = {
        {R"(C:\Tollan\bin\tollancli.ini)", true},
        {"c:/Tollan/bin", true},
        {R"(C:\)", true},
        {"C:Tollan", true},
        {R"(\Tollan\bin)", true},
        {R"(..\Tollan)", true},
        {"Tollan", true},
        {R"(C:\Tollan\nul.d\bin)", false},
        {R"(\\.\pipe\prereq)", false},
        {R"(\\server\share\Tollan)", false},
        {R"(\\localhost\pipe\prereq)", false},
        {"//server/share", false},
        {R"(\/server\share)", false},
        {R"(\\?\GLOBALROOT\Device\HarddiskVolume1\Tollan)", false},
        {R"(\\?\C:\Tollan)", false},
        {R"(\\?\UNC\server\share)", false},
        {R"(\\.\PhysicalDrive0)", false},
        {R"(\??\C:\Tollan)", false},
        {R"(/??/pipe/prereq)", false},
        {R"(C:\Tollan\NUL)", false},
        {R"(C:\COM1\Tollan)", false},
        {R"(C:\Tollan\con.txt\bin)", false},
        {R"(C:\Tollan\CONOUT$)", false},
        {"C:nul", false},
        {"lpt9 ", false},
        {R"(C:\Tollan\com10)", true},
        {R"(C:\Tollan\nul1\connect)", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::onLocalDrive(c.path), c.local) << c.path;
}

// The system calls that name a path, each noting it before it is passed on.
std::vector<std::string> named;
const platform::SystemCalls* below = nullptr;

long status(const char* path, platform::FileStatus* status) {
    named.push_back(path);
    return below->status(path, status);
}
long exists(const char* path) {
    named.push_back(path);
    return below->exists(path);
}
long open(const char* path, platform::OpenMode mode, platform::FileHandle* file) {
    named.push_back(path);
    return below->open(path, mode, file);
}
long setAttributes(const char* path, std::uint32_t attributes) {
    named.push_back(path);
    return below->setAttributes(path, attributes);
}
long move(const char* from, const char* to) {
    named.insert(named.end(), {from, to});
    return below->move(from, to);
}
long replace(const char* from, const char* to, const char* backup) {
    named.insert(named.end(), {from, to, backup});
    return below->replace(from, to, backup);
}
long copy(const char* from, const char* to) {
    named.insert(named.end(), {from, to});
    return below->copy(from, to);
}
void remove(const char* path) {
    named.push_back(path);
    below->remove(path);
}
long makeFolder(const char* path) {
    named.push_back(path);
    return below->makeFolder(path);
}

// `text` as a string of a registry export.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text)
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out + "\"";
}

// A workstation whose four folder values name `folder` (the base product's, the JDK's, the
// IDE's and the gateway's), with the SDK installed, so that a run looks up and repairs the files
// in each: with -f each one's copy and rewrite is tried.
TEST(LocalDrive, TheChecksReachNothingElse) {
    const struct {
        const char* folder;
        const char* mark; // in each path that reaches the folder, in lower case
        bool reached;
    } cases[] = {
        {R"(C:\prereqmark)", "prereqmark", true},
        {R"(\\.\pipe\prereqmark)", "prereqmark", false},
        {R"(\\prereqmark\share)", "prereqmark", false},
        {R"(\\localhost\pipe\prereqmark)", "prereqmark", false},
        {R"(\\?\GLOBALROOT\Device\prereqmark)", "prereqmark", false},
        {R"(\\.\PhysicalDrive0)", "physicaldrive0", false},
        {R"(\??\C:\prereqmark)", "prereqmark", false},
        {R"(C:\prereqmark\COM1)", "prereqmark", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = quoted(c.folder);
        workstation::setUp(
            "REGEDIT4\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Marrowind\\CURRENT_VERSION]\n"
            "\"LEVEL\"=\"2.1\"\n\"BASE_DIR\"=" +
            folder +
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Marrowind\\CURRENT_VERSION\\PACKAGES]\n"
            "\"Tollan and Parrow Application Adaptor SDK\"=\"Installed\"\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\JavaSoft\\Java Development Kit]\n"
            "\"CurrentVersion\"=\"1.1\"\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\JavaSoft\\Java Development Kit\\1.1]\n"
            "\"JavaHome\"=" +
            folder +
            "\n\"MicroVersion\"=\"6\"\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Brisola for Windows]\n"
            "\"CurrentVersion\"=\"3.5\"\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Brisola for Windows\\3.5\\install]\n"
            "\"Directory\"=" +
            folder +
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Tollan Transaction Gateway]\n"
            "\"Version\"=\"3.0\"\n\"Installation Directory\"=" +
            folder + "\n");
        // The folder of the control case holds what a run would look up and repair.
        workstation::writeFile(R"(C:\prereqmark\bin\tollancli.ini)", "Client\r\n");
        workstation::writeFile(R"(C:\prereqmark\etc\Brisola\ide\features\qix-samples-parrow\)"
                               R"(default.ini)",
                               "feature\r\n");
        workstation::makeFolder(R"(C:\prereqmark\ide\features\qix-samples-parrow)");

        platform::SystemCalls noting = platform::nativeCalls();
        below = &platform::nativeCalls();
        noting.status = status;
        noting.exists = exists;
        noting.open = open;
        noting.setAttributes = setAttributes;
        noting.move = move;
        noting.replace = replace;
        noting.copy = below->copy ? copy : nullptr;
        noting.remove = remove;
        noting.makeFolder = makeFolder;
        named.clear();
        platform::useSystemCalls(&noting);
        const char* arguments[] = {"prereq", "-f", "-b"};
        testing::internal::CaptureStdout();
        int status = runChecker(3, const_cast<char**>(arguments));
        std::string report = testing::internal::GetCapturedStdout();
        platform::useSystemCalls(nullptr);
        EXPECT_NE(status, 255) << report;

        std::vector<std::string> reached;
        for (const std::string& path : named)
            if (lowerAscii(path).find(c.mark) != std::string::npos)
                reached.push_back(path);
        EXPECT_EQ(!reached.empty(), c.reached) << testing::PrintToString(reached) << report;
        workstation::tearDown();
    }
}

} // namespace
