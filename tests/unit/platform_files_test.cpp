#include "fixture.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "sys/queries.h"

#include <gtest/gtest.h>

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
        platform::armFaultCountdown(n);
        bool copied = platform::copyNewFile("d:\\base\\feature.ini", "d:\\ide\\feature.ini");
        bool injected = platform::faultInjected();
        platform::armFaultCountdown(0);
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

// Text mode drops a carriage return only where a line feed follows it.
TEST(TextFiles, ReadingDropsTheCarriageReturnOfEachCrLfOnly) {
    auto drives = fixture::scratchDirectory();
    fixture::startPlatform("REGEDIT4\n", drives);
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb\rc\r\r\n\r\nd\r", "a\nb\rc\r\n\nd\r"},
        {"\r\n\r\n", "\n\n"},
        {"no line end", "no line end"},
        {"", ""},
    };
    for (const auto& [bytes, text] : cases) {
        fixture::writeFile(drives / "c/file.txt", bytes);
        EXPECT_EQ(readTextFile("c:\\file.txt"), text);
    }
    fs::remove_all(drives);
}

} // namespace
