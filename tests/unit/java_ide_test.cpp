/*
 * Checks that the IDE section, with repairs on, neither looks up nor copies a feature file whose
 * path reaches MAX_PATH. It runs once with the IDE's folder too long and once with the base
 * product's folder too long. The source file exists below the base folder and the target's feature
 * folder exists empty, so only the length stops the look-up and the copy.
 */
#include "checks/checks.h"
#include "fixture.h"
#include "report/report.h"

#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;

// A folder name that takes the feature files' paths below it past MAX_PATH.
const std::string longName(220, 'L');

// Paths of MAX_PATH characters or more are neither looked up nor copied, with or without -f:
// they would be reported missing, and a copy would fail, whether or not the files exist.
TEST(FeatureFiles, PathsTooLongAreNeitherLookedUpNorCopied) {
    for (bool longTarget : {true, false}) {
        SCOPED_TRACE(longTarget ? "the IDE's folder" : "the base product's folder");
        // Worked: "C:\" plus 220 letters plus the 44 characters of
        // "\ide\features\qix-samples-tollan\default.ini" make 267, past MAX_PATH's 260; on the
        // base side "\etc\Brisola" adds 12 more.
        std::string ideDir = longTarget ? "C:\\" + longName : "C:\\Brisola";
        std::string baseDir = longTarget ? "C:\\Marrowind" : "C:\\" + longName;
        auto drives = fixture::scratchDirectory();
        std::string ideFolder = longTarget ? longName : "Brisola";
        std::string baseFolder = longTarget ? "Marrowind" : longName;
        fs::create_directories(drives / "c" / ideFolder / "ide/features/qix-samples-tollan");
        fixture::writeFile(drives / "c" / baseFolder /
                               "etc/Brisola/ide/features/qix-samples-tollan/default.ini",
                           "feature");
        // The export holds no base product keys, which is why the base folder is set on the
        // context directly.
        fixture::startPlatform("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Brisola for "
                               "Windows]\n\"CurrentVersion\"=\"3.0\"\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Brisola for "
                               "Windows\\3.0\\install]\n\"Directory\"=\"" +
                                   (longTarget ? "C:\\\\" + longName : "C:\\\\Brisola") + "\"\n",
                               drives);
        CheckContext context;
        context.adapterSdkInstalled = true;
        context.baseDir = baseDir;
        // A captureless lambda converts to the function pointer that runSection takes, and it
        // turns on -f after runSection has turned off the pauses.
        std::string out = fixture::runSection(
            [](CheckContext& c) {
                c.options.fixProblems = true;
                checkJavaIde(c);
            },
            context);
        std::string tooLong = "  Path too long to check " +
                              (longTarget ? ideDir : baseDir + "\\etc\\Brisola") +
                              "\\ide\\features\\qix-samples-tollan\\default.ini\n";
        EXPECT_NE(out.find(tooLong), std::string::npos) << out;
        EXPECT_EQ(out.find(".. copy"), std::string::npos) << out;
        // The development tally must come out at 10 whichever folder was the long one.
        EXPECT_EQ(report::tallyOf(context.record).qixDevelopment, 10);
        // The target was never written, so no copy reached the IDE's folder.
        EXPECT_FALSE(
            fs::exists(drives / "c" / ideFolder / "ide/features/qix-samples-tollan/default.ini"));
        fs::remove_all(drives);
    }
}

} // namespace
