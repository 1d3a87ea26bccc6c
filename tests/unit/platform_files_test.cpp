#include "faults.h"
#include "fixture.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "sys/queries.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Makes each step of a copy fail in turn, until the countdown outlasts the copy.
TEST(CopyNewFile, CopyThatFailsAtAnyStepLeavesNoTarget) {
    auto drives = fixture::scratchDirectory();
    fixture::writeFile(drives / "d/base/feature.ini", "feature\r\n");
    fs::create_directories(drives / "d/ide");
    fixture::startPlatform("REGEDIT4\n", drives);
    int failures = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("system call " + std::to_string(n) + " fails");
        faults::armCountdown(n);
        bool copied = platform::copyNewFile("d:\\base\\feature.ini", "d:\\ide\\feature.ini");
        bool injected = faults::injected();
        EXPECT_EQ(faults::stillOpen(), 0u);
        faults::armCountdown(0);
        if (!injected) {
            EXPECT_TRUE(copied);
            EXPECT_EQ(fixture::readFile(drives / "d/ide/feature.ini"), "feature\r\n");
            break;
        }
        ++failures;
        EXPECT_FALSE(copied);
        EXPECT_TRUE(fs::is_empty(drives / "d/ide"));
    }
    EXPECT_GE(failures, 3); // create, write, put in place at the least
    fs::remove_all(drives);
}

// Text mode drops a carriage return only where a line feed follows it, also where the two
// stand in different pieces of a read, and a line longer than a piece comes whole.
TEST(TextFiles, ReadingDropsTheCarriageReturnOfEachCrLfOnly) {
    auto drives = fixture::scratchDirectory();
    fixture::startPlatform("REGEDIT4\n", drives);
    const std::string piece(65535, 'x');
    const std::string longLine(200000, 'y');
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"a\r\nb\rc\r\r\n\r\nd\r", {"a", "b\rc\r", "", "d\r"}},
        {"\r\n\r\n", {"", ""}},
        {"no line end", {"no line end"}},
        {"", {}},
        {piece + "\r\nnext", {piece, "next"}},
        {longLine + "\n" + longLine + "\r", {longLine, longLine + "\r"}},
    };
    for (const auto& [bytes, expected] : cases) {
        fixture::writeFile(drives / "c/file.txt", bytes);
        std::vector<std::string> lines;
        EXPECT_TRUE(readTextLines("c:\\file.txt", platform::noLimit,
                                  [&](std::string_view line) { lines.emplace_back(line); }));
        EXPECT_EQ(lines, expected);
    }
    EXPECT_FALSE(readTextLines("c:\\missing.txt", platform::noLimit, [](std::string_view) {}));
    fs::remove_all(drives);
}

// Only a regular file is read or copied, and what is not is refused at once, before a byte is
// read: a FIFO without a writer, a device that never ends, a folder. A file beyond the limit
// read is refused when the limit is passed.
TEST(OnlyRegularFiles, OthersAreRefusedWithoutWaiting) {
    auto drives = fixture::scratchDirectory();
    fs::create_directories(drives / "c/ide");
    fs::create_directories(drives / "c/folder");
    ASSERT_EQ(::mkfifo((drives / "c/fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", drives / "c/zero");
    fs::create_symlink("/dev/urandom", drives / "c/urandom");
    fixture::writeFile(drives / "c/big", std::string(100, 'x'));
    fixture::startPlatform("REGEDIT4\n", drives);
    const struct {
        const char* path;
        std::uint64_t limit;
    } cases[] = {
        {"c:\\fifo", platform::noLimit},
        {"c:\\zero", platform::noLimit},
        {"c:\\urandom", platform::noLimit},
        {"c:\\folder", platform::noLimit},
        {"c:\\big", 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto start = std::chrono::steady_clock::now();
        std::size_t read = 0;
        EXPECT_FALSE(platform::readFile(c.path, c.limit,
                                        [&](std::string_view piece) { read += piece.size(); }));
        EXPECT_EQ(read, 0u);
        if (c.limit == platform::noLimit) {
            EXPECT_FALSE(platform::copyNewFile(c.path, "c:\\ide\\copy"));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    EXPECT_TRUE(platform::readFile("c:\\big", 100, [](std::string_view) {}));
    EXPECT_TRUE(fs::is_empty(drives / "c/ide"));
    fs::remove_all(drives);
}

// A repair keeps the file's mode, owner and group (the owner where the process may set it, as
// root here), and leaves nothing beside it.
TEST(ReplaceFile, KeepsModeOwnerAndGroup) {
    auto drives = fixture::scratchDirectory();
    auto file = drives / "c/tollan/tollancli.ini";
    fixture::writeFile(file, "old\r\n");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(file.c_str(), 4242, 4343), 0);
    }
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    fixture::startPlatform("REGEDIT4\n", drives);
    EXPECT_EQ(platform::replaceFile("c:\\tollan\\tollancli.ini", "new\r\n"),
              platform::ReplaceResult::replaced);
    struct stat after;
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(fixture::readFile(file), "new\r\n");
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1);
    fs::remove_all(drives);
    if (!root)
        GTEST_SKIP() << "owner and group kept only as this user's: not run as root";
}

// Windows' ReplaceFile can fail after moving the old file to the backup name (its error
// 1177): the old file is put back, whole, and nothing is left beside it.
TEST(ReplaceFile, PutsTheOldFileBackWhenTheReplacementFailsHalfWay) {
    auto drives = fixture::scratchDirectory();
    auto file = drives / "c/tollan/tollancli.ini";
    fixture::writeFile(file, "old\r\n");
    fixture::startPlatform("REGEDIT4\n", drives);
    static platform::SystemCalls halfWay = platform::nativeCalls();
    halfWay.replace = [](const char*, const char* to, const char* backup) -> long {
        return std::rename(to, backup) == 0 ? 1177 : platform::errorIoDevice;
    };
    platform::useSystemCalls(&halfWay);
    auto result = platform::replaceFile("c:\\tollan\\tollancli.ini", "new\r\n");
    platform::useSystemCalls(nullptr);
    EXPECT_EQ(result, platform::ReplaceResult::writeFailed);
    EXPECT_EQ(fixture::readFile(file), "old\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1);
    fs::remove_all(drives);
}

} // namespace

namespace {

// In a drive tree nothing is read or written outside it: a relative path starts at the root of
// drive c, and a link that leads out of the tree is there, but leads nowhere. A link inside
// the tree is followed: a repair writes the file it leads to, and the link stays a link.
TEST(DriveTree, NothingOutsideItAndLinksInsideFollowed) {
    auto scratch = fixture::scratchDirectory();
    auto drives = scratch / "drives";
    fixture::writeFile(scratch / "outside/tollancli.ini", "outside\r\n");
    fixture::writeFile(drives / "c/real/tollancli.ini", "old\r\n");
    fixture::writeFile(drives / "c/inside/bin/keep.txt", "");
    fs::create_directories(drives / "c/out");
    fs::create_symlink(scratch / "outside", drives / "c/out/bin");
    fs::create_symlink("../../real/tollancli.ini", drives / "c/inside/bin/tollancli.ini");
    fixture::startPlatform("REGEDIT4\n", drives);

    for (const char* path : {"c:\\out\\bin\\tollancli.ini", "..\\outside\\tollancli.ini",
                             "..\\..\\outside\\tollancli.ini"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(platform::pathExists(path), path[0] == 'c');
        EXPECT_FALSE(platform::readFile(path, platform::noLimit, [](std::string_view) {}));
        EXPECT_EQ(platform::replaceFile(path, "new\r\n"), platform::ReplaceResult::cannotOpen);
        EXPECT_FALSE(platform::copyNewFile("c:\\real\\tollancli.ini", path));
    }
    EXPECT_FALSE(platform::copyNewFile("c:\\out\\bin\\tollancli.ini", "c:\\copy.ini"));
    EXPECT_FALSE(fs::exists(drives / "c/copy.ini"));
    EXPECT_EQ(fixture::readFile(scratch / "outside/tollancli.ini"), "outside\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch / "outside"), {}), 1);

    EXPECT_TRUE(platform::pathExists("real\\tollancli.ini"));
    EXPECT_EQ(platform::replaceFile("c:\\inside\\bin\\tollancli.ini", "new\r\n"),
              platform::ReplaceResult::replaced);
    EXPECT_TRUE(fs::is_symlink(drives / "c/inside/bin/tollancli.ini"));
    EXPECT_EQ(fixture::readFile(drives / "c/real/tollancli.ini"), "new\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(drives / "c/real"), {}), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(drives / "c/inside/bin"), {}), 2);
    fs::remove_all(scratch);
}

// A drive tree with folders c and C has two drives c: the checker does not guess which.
TEST(DriveTree, TwoFoldersForOneDriveAreRefused) {
    auto drives = fixture::scratchDirectory();
    fs::create_directories(drives / "c");
    fs::create_directories(drives / "C");
    fs::create_directories(drives / "d");
    ::setenv("PREREQ_DRIVES", drives.c_str(), 1);
    ::unsetenv("PREREQ_REGISTRY");
    std::string error;
    EXPECT_FALSE(platform::start(error));
    EXPECT_EQ(error, "prereq: " + drives.string() +
                         " holds both c and C, which is ambiguous: one folder a drive");
    fs::remove(drives / "C");
    EXPECT_TRUE(platform::start(error)) << error;
    fs::remove_all(drives);
}

} // namespace
