#include "fixture.h"
#include "platform/faults.h"
#include "platform/platform.h"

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

} // namespace
