// Countdown walks (faults.h) over the fix-mode repairs: the Nth file or registry call
// fails, for N = 1, 2, ... until a run finishes before the countdown does. Whatever fails, the
// report must say so in its own words, count what the program saw, leave the configuration file
// either as it was or wholly repaired, and leave no stray file behind, nor a file or registry
// key open. Built for either backend: on Windows they run under Wine (fault-walks-wine).
#include "app/run.h"
#include "checks/checks.h"
#include "clientconfig/clientconfig.h"
#include "faults.h"
#include "platform/ascii.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "printing.h"
#include "report/context.h"
#include "report/report.h"
#include "workstation.h"

#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const featureFiles[] = {
    "com-veltrane-ostwick\\default.ini",
    "com-veltrane-ostwick\\projects.dat",
    "com-veltrane-qix\\default.ini",
    "com-veltrane-qix\\projects.dat",
    "com-veltrane-brisola-communications\\default.ini",
    "com-veltrane-brisola-communications\\projects.dat",
    "qix-samples-tollan\\default.ini",
    "qix-samples-tollan\\projects.dat",
    "qix-samples-parrow\\default.ini",
    "qix-samples-parrow\\projects.dat",
};
constexpr std::size_t featureCount = std::size(featureFiles);
// The last two are missing from the IDE; the base product has all ten.
constexpr std::size_t firstMissing = 8;

const std::string ideRegistry =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Brisola for Windows]\n"
    "\"CurrentVersion\"=\"3.5\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Brisola for Windows\\3.5\\install]\n"
    "\"Directory\"=\"C:\\\\Brisola\"\n";

std::string featureContent(std::size_t i) {
    return std::string(featureFiles[i]) + "\r\n";
}
std::string sourcePath(std::size_t i) {
    return std::string("C:\\Marrowind\\etc\\Brisola\\ide\\features\\") + featureFiles[i];
}
std::string targetPath(std::size_t i) {
    return std::string("C:\\Brisola\\ide\\features\\") + featureFiles[i];
}
// A path as workstation::files() gives it.
std::string listed(const std::string& path) {
    return lowerAscii(path);
}

// The base product with all ten feature files; the IDE with all but the last two, whose
// folder is there.
void writeFeatureFiles() {
    for (std::size_t i = 0; i < featureCount; ++i) {
        workstation::writeFile(sourcePath(i), featureContent(i));
        if (i < firstMissing)
            workstation::writeFile(targetPath(i), featureContent(i));
    }
    std::string target = targetPath(firstMissing);
    workstation::makeFolder(target.substr(0, target.rfind('\\')));
}

// What provisionFeatureFile prints for one file in fix mode.
enum class Outcome { inPlace, copied, copyFailed, sourceMissing };

std::string featureLines(std::size_t i, Outcome outcome) {
    if (outcome == Outcome::inPlace)
        return "";
    std::string lines = "  File not found " + targetPath(i) + "\n";
    if (outcome == Outcome::sourceMissing)
        return lines + "  File not found " + sourcePath(i) + "\n";
    lines += "  .. copy " + sourcePath(i) + "\n       to " + targetPath(i) + "\n";
    return lines + (outcome == Outcome::copied ? "    OK.\n" : "    copy FAILED.\n");
}

class FaultWalk : public testing::Test {
  protected:
    void TearDown() override {
        faults::armCountdown(0);
        workstation::tearDown();
    }
};

// checkJavaIde in fix mode with two feature files to copy. A failed registry read ends the
// section with its message; a failed file call makes exactly one feature file fail, or none
// when the program's view stays right (a failed status query of a file that is missing).
TEST_F(FaultWalk, IdeFeatureFilesInFixMode) {
    workstation::setUp("REGEDIT4\n" + ideRegistry);
    writeFeatureFiles();
    const std::string note = "  Note: Veltrane Brisola is only needed for development install.\n\n";
    const std::string versionOk = "  Version is 3.5   OK\n";

    struct Expected {
        std::string what;
        std::string report; // after the heading
        std::vector<Outcome> outcomes;
        int problems;
        int seen = 0;
    };
    std::vector<Expected> cases = {
        {"IDE key", "  Not installed\n\n" + note, {}, 1},
        {"version", "  Unable to determine the version\n\n" + note, {}, 1},
        {"install key",
         versionOk + "  Unable to determine the install directory name.\n\n" + note,
         {},
         1},
        {"directory",
         versionOk + "  The install directory name is not specified.\n\n" + note,
         {},
         1},
    };
    std::vector<Outcome> sound(featureCount, Outcome::inPlace);
    std::fill(sound.begin() + firstMissing, sound.end(), Outcome::copied);
    auto withOutcomes = [&](std::string what, const std::vector<Outcome>& outcomes) {
        std::string report = versionOk;
        int problems = 0;
        for (std::size_t i = 0; i < featureCount; ++i) {
            report += featureLines(i, outcomes[i]);
            problems += outcomes[i] == Outcome::copyFailed || outcomes[i] == Outcome::sourceMissing;
        }
        cases.push_back({std::move(what), report + "\n" + note, outcomes, problems});
    };
    withOutcomes("no failure seen", sound);
    for (std::size_t i = 0; i < featureCount; ++i) {
        for (Outcome failure : {Outcome::copyFailed, Outcome::sourceMissing}) {
            auto outcomes = sound;
            outcomes[i] = failure;
            withOutcomes(std::string(featureFiles[i]) +
                             (failure == Outcome::copyFailed ? " copy failed" : " source missing"),
                         outcomes);
        }
    }

    const auto before = workstation::files();
    for (int n = 1;; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " fails");
        workstation::removeFile(targetPath(firstMissing));
        workstation::removeFile(targetPath(firstMissing + 1));
        CheckContext context;
        context.options.fixProblems = true;
        context.options.noPause = true;
        context.adapterSdkInstalled = true;
        context.baseDir = "C:\\Marrowind";
        faults::armCountdown(n);
        fixture::Printing printing(context);
        testing::internal::CaptureStdout();
        checkJavaIde(context);
        std::string report = testing::internal::GetCapturedStdout();
        bool injected = faults::injected();
        EXPECT_EQ(faults::stillOpen(), 0u);
        faults::armCountdown(0);

        const std::string heading = "Checking the installation of Veltrane Brisola.\n\n";
        ASSERT_TRUE(report.starts_with(heading)) << report;
        auto match = std::find_if(cases.begin(), cases.end(),
                                  [&](const Expected& c) { return heading + c.report == report; });
        ASSERT_NE(match, cases.end()) << report;
        ++match->seen;
        EXPECT_EQ(report::tallyOf(context.record).qixDevelopment, match->problems) << match->what;
        EXPECT_EQ(report::fixableCount(context.record), 0);

        // Every file the report calls copied is whole, every other is as it was, and nothing
        // else was left anywhere.
        auto expectedFiles = before;
        for (std::size_t i = 0; i < featureCount; ++i) {
            bool copied = !match->outcomes.empty() && match->outcomes[i] == Outcome::copied;
            if (i < firstMissing || copied) {
                EXPECT_EQ(workstation::readFile(targetPath(i)), featureContent(i));
            }
            if (copied)
                expectedFiles.insert(listed(targetPath(i)));
        }
        EXPECT_EQ(workstation::files(), expectedFiles) << match->what;
        if (!injected) {
            EXPECT_EQ(match->what, "no failure seen");
            break;
        }
    }

    // Each failure was met where it can happen: each of the four registry reads once; for a
    // file in place, its status query, which makes the copy fail as the file is there; for
    // a missing file, the status query of its source and every step of its copy. The status
    // query of a missing file changes nothing the program sees.
    auto seen = [&](const std::string& what) {
        return std::find_if(cases.begin(), cases.end(),
                            [&](const Expected& c) { return c.what == what; })
            ->seen;
    };
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(cases[i].seen, 1) << cases[i].what;
    for (std::size_t i = 0; i < featureCount; ++i) {
        std::string name = featureFiles[i];
        if (i < firstMissing) {
            EXPECT_EQ(seen(name + " copy failed"), 1) << name;
        } else {
            EXPECT_EQ(seen(name + " source missing"), 1) << name;
            // Look up the target, open, read, create, write, flush, close, link at the least.
            EXPECT_GE(seen(name + " copy failed"), 8) << name;
        }
    }
    // Besides the sound run: the status queries of the two missing files, and each file's
    // look-up for what a copy cut off left, which finds nothing either way.
    EXPECT_EQ(seen("no failure seen"), 3 + static_cast<int>(featureCount));
}

// The names that new files get beside their targets may be taken by another program: such a
// file is neither used nor removed, also when a copy fails on its source.
TEST_F(FaultWalk, FilesBesideTheTargetThatOthersMadeAreLeftAlone) {
    workstation::setUp("REGEDIT4\n");
    const std::string others = "C:\\Features\\~pq0.tmp";
    const std::string source = "C:\\Base\\feature.ini";
    const std::string target = "C:\\Features\\feature.ini";
    workstation::writeFile(others, "another program's\r\n");
    workstation::writeFile(source, "feature\r\n");

    EXPECT_FALSE(platform::copyNewFile("C:\\Base\\missing.ini", target.c_str()));
    EXPECT_EQ(workstation::files(), (std::set{listed(others), listed(source)}));
    EXPECT_TRUE(platform::copyNewFile(source.c_str(), target.c_str()));
    EXPECT_EQ(workstation::readFile(target), "feature\r\n");
    EXPECT_EQ(platform::replaceFile(target.c_str(), "new\r\n"), platform::ReplaceResult::replaced);
    EXPECT_EQ(workstation::readFile(target), "new\r\n");
    EXPECT_EQ(workstation::readFile(others), "another program's\r\n");
    EXPECT_EQ(workstation::files(), (std::set{listed(others), listed(source), listed(target)}));
}

// A file being read is closed also when the reader throws, as an allocation that fails does.
TEST_F(FaultWalk, ReadingClosesTheFileWhenTheReaderThrows) {
    workstation::setUp("REGEDIT4\n");
    workstation::writeFile("C:\\Data\\file.txt", "data");
    faults::armCountdown(1'000'000); // counts, never fails
    EXPECT_THROW(platform::readFile("C:\\Data\\file.txt", platform::noLimit,
                                    [](std::string_view) { throw std::bad_alloc(); }),
                 std::bad_alloc);
    EXPECT_EQ(faults::stillOpen(), 0u);
}

// A configuration that needs both repairs, and the same repaired.
const std::string lacking = "Client\r\n   Timeout = 30\r\nServer\r\n   NetName = host1\r\n"
                            "Server\r\n   NetName = host2\r\n";
const std::string repaired =
    "Client\r\n   MaxServers = 2               ; Maximum server connections\r\n"
    "   DceCellDirectory = N         ; Do not check for DCE on the system\r\n"
    "   Timeout = 30\r\nServer\r\n   NetName = host1\r\nServer\r\n   NetName = host2\r\n";

const std::string config = "C:\\Tollan\\bin\\tollancli.ini";

struct AuditRun {
    int result;
    std::string report;
    bool injected; // the countdown reached a call
};

// The audit of `config`, written as `lacking`, in fix mode with the Nth file or registry call
// failing, and every one after it when `persistent`. Nothing stays open, whatever failed.
AuditRun auditWithFault(int n, bool persistent = false) {
    workstation::writeFile(config, lacking);
    CheckContext context;
    context.options.fixProblems = true;
    faults::armCountdown(n, persistent);
    fixture::Printing printing(context);
    testing::internal::CaptureStdout();
    AuditRun run;
    run.result = auditClientConfiguration(context, config);
    run.report = testing::internal::GetCapturedStdout();
    run.injected = faults::injected();
    EXPECT_EQ(faults::stillOpen(), 0u);
    faults::armCountdown(0);
    return run;
}

// Files of another program beside the targets, under names like the checker's own.
const std::string othersFiles[] = {"C:\\Tollan\\bin\\~pq0.tmp",
                                   "C:\\Brisola\\ide\\features\\qix-samples-parrow\\~pq0.tmp"};

// The configuration audit in fix mode, beside a file of another program: a look-up for what a
// repair cut off left changes nothing, a read that fails is a file that cannot be opened, and
// a rewrite that fails at any step keeps the old file whole and says so, and why.
TEST_F(FaultWalk, ConfigurationRewrite) {
    workstation::setUp("REGEDIT4\n");
    const std::string others = "C:\\Tollan\\bin\\~pq0.tmp";
    workstation::writeFile(others, "another program's\r\n");
    const std::string opening = "  Checking configuration file " + config + "\n";
    const std::string repairs = "    The client section is missing \"DceCellDirectory = N\".\n"
                                "    Attempting to add \"DceCellDirectory = N\".   OK\n"
                                "    MaxServers = 0, but the number of Server definitions is 2.\n"
                                "    Attempting to increase MaxServers.   OK\n";
    struct Outcome {
        std::string report;
        int result;
        int seen = 0;
    } outcomes[] = {
        {opening + repairs + "    The configuration file is OK.\n", 0},
        {opening + "    The file exists, but it cannot be opened.\n", 1},
        {opening + repairs + "    ERROR, unable to open " + config + " for output.\n", 2},
        {opening + repairs + "    ERROR, unable to write " + config +
             "; the file is unchanged.\n      " + platform::failureText(platform::errorIoDevice) +
             "\n",
         2},
    };

    workstation::writeFile(config, lacking);
    const auto before = workstation::files();
    for (int n = 1;; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " fails");
        auto [result, report, injected] = auditWithFault(n);
        EXPECT_EQ(workstation::files(), before);
        EXPECT_EQ(workstation::readFile(others), "another program's\r\n");
        if (!injected) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(report, opening + repairs + "    The configuration file is OK.\n");
            EXPECT_EQ(workstation::readFile(config), repaired);
            break;
        }
        auto match = std::find_if(std::begin(outcomes), std::end(outcomes),
                                  [&](const Outcome& o) { return o.report == report; });
        ASSERT_NE(match, std::end(outcomes)) << report;
        ++match->seen;
        EXPECT_EQ(result, match->result);
        EXPECT_EQ(workstation::readFile(config), match->result == 0 ? repaired : lacking);
    }
    EXPECT_EQ(outcomes[0].seen, 1); // the look-up of the backup name
    EXPECT_GE(outcomes[1].seen, 2); // open, read at the least
    EXPECT_GE(outcomes[2].seen, 1); // open
    EXPECT_GE(outcomes[3].seen, 4); // create, write, look again, put in place at the least
}

// The same with a fault that persists, as a disk that has gone: every call from the Nth on
// fails, those of the clean-up included. The configuration is as it was or wholly repaired,
// as the report says; what may be left beside it is only a name that the rewrite claimed,
// never another program's file, and nothing stays open.
TEST_F(FaultWalk, ConfigurationRewriteWithAPersistentFault) {
    workstation::setUp("REGEDIT4\n");
    const std::string others = "C:\\Tollan\\bin\\~pq0.tmp";
    workstation::writeFile(others, "another program's\r\n");
    workstation::writeFile(config, lacking);
    const auto before = workstation::files();
    for (int n = 1;; ++n) {
        SCOPED_TRACE("calls from " + std::to_string(n) + " on fail");
        for (const std::string& file : workstation::files())
            if (!before.contains(file))
                workstation::removeFile(file);
        auto [result, report, injected] = auditWithFault(n, true);
        bool ok = report.ends_with("    The configuration file is OK.\n");
        EXPECT_EQ(result == 0, ok) << report;
        EXPECT_EQ(workstation::readFile(config), ok ? repaired : lacking) << report;
        EXPECT_EQ(workstation::readFile(others), "another program's\r\n");
        for (const std::string& file : workstation::files()) {
            if (!before.contains(file)) {
                EXPECT_TRUE(!ok && file.starts_with(listed("C:\\Tollan\\bin\\~pq"))) << file;
            }
        }
        if (!injected)
            break;
    }
}

// Two runs of the checker at once, each a thread, interleaved step by step: every file call
// that a run makes through the table of system calls is a step, and a run can be held before
// any step of its own while the other goes on. One runs at a time, so each interleaving is
// made exactly, on either backend.
namespace interleaved {

struct Run {
    int holdAt = 0; // the step before which the run waits; 0: none
    int steps = 0;
    bool held = false;
    bool finished = false;
    std::string output; // what it printed
    std::thread thread;
};

std::mutex mutex;
std::condition_variable changed;
thread_local Run* current = nullptr;

void step() {
    Run* run = current;
    std::unique_lock<std::mutex> lock(mutex);
    if (!run || ++run->steps != run->holdAt)
        return;
    run->held = true;
    changed.notify_all();
    changed.wait(lock, [run] { return !run->held; });
}

void waitHeldOrFinished(Run& run) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&run] { return run.held || run.finished; });
}

// Starts `body` as `run`, held before its step `holdAt`; returns once it is held or finished.
template <class Body> void start(Run& run, int holdAt, Body body) {
    run.holdAt = holdAt;
    run.thread = std::thread([&run, body] {
        current = &run;
        body();
        std::lock_guard<std::mutex> lock(mutex);
        run.finished = true;
        changed.notify_all();
    });
    waitHeldOrFinished(run);
}

// Lets a held run go on to its end.
void finish(Run& run) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        run.holdAt = 0;
        run.held = false;
        changed.notify_all();
    }
    run.thread.join();
}

// The backend's table with a step before every file call, and standard output kept per run.
const platform::SystemCalls& calls() {
    using namespace platform;
    static SystemCalls table = [] {
        SystemCalls c = nativeCalls();
        c.status = [](const char* p, FileStatus* s) { return step(), nativeCalls().status(p, s); };
        c.linkStatus = [](const char* p, FileStatus* s) {
            return step(), nativeCalls().linkStatus(p, s);
        };
        c.exists = [](const char* p) { return step(), nativeCalls().exists(p); };
        c.open = [](const char* p, OpenMode m, FileHandle* f) {
            return step(), nativeCalls().open(p, m, f);
        };
        c.read = [](FileHandle f, char* d, std::size_t n, std::size_t* got) {
            return step(), nativeCalls().read(f, d, n, got);
        };
        c.write = [](FileHandle f, const char* d, std::size_t n, std::size_t* put) {
            return step(), nativeCalls().write(f, d, n, put);
        };
        // A step that stops short of the disk, whose writes no interleaving needs.
        c.flush = [](FileHandle) { return step(), 0L; };
        c.close = [](FileHandle f) { return step(), nativeCalls().close(f); };
        c.setAttributes = [](const char* p, std::uint32_t a) {
            return step(), nativeCalls().setAttributes(p, a);
        };
        c.move = [](const char* f, const char* t) { return step(), nativeCalls().move(f, t); };
        c.replace = [](const char* f, const char* t, const char* b) {
            return step(), nativeCalls().replace(f, t, b);
        };
        if (c.copy)
            c.copy = [](const char* f, const char* t) { return step(), nativeCalls().copy(f, t); };
        c.remove = [](const char* p) { step(), nativeCalls().remove(p); };
        c.lock = [](const char* p, FileHandle* l) { return step(), nativeCalls().lock(p, l); };
        c.writeConsole = [](std::string_view, bool) { return ConsoleWrite::notConsole; };
        c.writeOutput = [](const char* data, std::size_t size) {
            current->output.append(data, size);
            return 0L;
        };
        c.flushOutput = [] { return 0L; };
        return c;
    }();
    return table;
}

} // namespace interleaved

// Two audits of the configuration with -f at once, as an administrator at the console and a
// fleet run make them: the first is held before each of its steps in turn, the second runs up
// to each of its own steps and is held there, the first then runs to its end, and the second
// after it. Whenever one has ended, the configuration is whole, with its old text or the
// repaired one, and it is repaired when a report says so; a run that lost the race says that
// it wrote nothing, and why; nothing of either run is left beside the file.
TEST_F(FaultWalk, TwoRepairsAtOnceNeverLoseTheFile) {
    workstation::setUp("REGEDIT4\n");
    const std::string opening = "  Checking configuration file " + config + "\n";
    const std::string repairs = "    The client section is missing \"DceCellDirectory = N\".\n"
                                "    Attempting to add \"DceCellDirectory = N\".   OK\n"
                                "    MaxServers = 0, but the number of Server definitions is 2.\n"
                                "    Attempting to increase MaxServers.   OK\n";
    const std::string ok = "    The configuration file is OK.\n";
    const std::string repairedReport = opening + repairs + ok;
    const std::string reports[] = {
        repairedReport,
        opening + ok, // the other run had repaired it already
        opening + repairs + "    ERROR, the file changed during the check; it is left as it is.\n",
        opening + repairs + "    ERROR, unable to write " + config +
            "; the file is unchanged.\n      " +
            platform::failureText(platform::errorSharingViolation) + "\n",
    };
    auto whole = [&] {
        std::string text = workstation::readFile(config);
        return text == lacking || text == repaired;
    };
    auto audit = [] {
        CheckContext context;
        context.options.fixProblems = true;
        fixture::Printing printing(context);
        auditClientConfiguration(context, config);
    };
    workstation::writeFile(config, lacking);
    const auto before = workstation::files();
    platform::useSystemCalls(&interleaved::calls());
    int lost = 0;
    bool firstFinished = false;
    for (int n = 1; !firstFinished; ++n) {
        bool secondFinished = false;
        for (int m = 1; !secondFinished; ++m) {
            SCOPED_TRACE("the first held at step " + std::to_string(n) + ", the second at " +
                         std::to_string(m));
            workstation::writeFile(config, lacking);
            interleaved::Run first, second;
            interleaved::start(first, n, audit);
            firstFinished = first.finished;
            interleaved::start(second, firstFinished ? 0 : m, audit);
            secondFinished = second.finished;
            interleaved::finish(first);
            EXPECT_TRUE(whole()) << workstation::readFile(config);
            interleaved::finish(second);
            EXPECT_TRUE(whole()) << workstation::readFile(config);
            for (const interleaved::Run* run : {&first, &second}) {
                auto match = std::find(std::begin(reports), std::end(reports), run->output);
                EXPECT_NE(match, std::end(reports)) << run->output;
                if (run->output == repairedReport) {
                    EXPECT_EQ(workstation::readFile(config), repaired);
                }
                lost += match >= std::end(reports) - 2;
            }
            EXPECT_EQ(workstation::files(), before);
            if (::testing::Test::HasFailure()) {
                platform::useSystemCalls(nullptr);
                return;
            }
        }
    }
    platform::useSystemCalls(nullptr);
    EXPECT_GT(lost, 0);
}

// A write that puts no byte is an error on every system, never a loop: the rewrite fails and
// says so, and the file is as it was.
TEST_F(FaultWalk, AWriteThatPutsNothingFails) {
    workstation::setUp("REGEDIT4\n");
    workstation::writeFile(config, lacking);
    static platform::SystemCalls calls;
    calls = platform::nativeCalls();
    calls.write = [](platform::FileHandle, const char*, std::size_t, std::size_t* put) {
        *put = 0;
        return 0L;
    };
    platform::useSystemCalls(&calls);
    CheckContext context;
    context.options.fixProblems = true;
    fixture::Printing printing(context);
    testing::internal::CaptureStdout();
    int result = auditClientConfiguration(context, config);
    std::string report = testing::internal::GetCapturedStdout();
    platform::useSystemCalls(nullptr);
    EXPECT_EQ(result, 2);
    EXPECT_NE(report.find("    ERROR, unable to write " + config + "; the file is unchanged.\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(workstation::readFile(config), lacking);
}

// Standard output that fails from its Nth write or flush on: the run ends with status 255 and
// one line on standard error, whatever part of the report was lost.
TEST_F(FaultWalk, AReportThatCannotBeWrittenIsAnError) {
    workstation::setUp("REGEDIT4\n");
    static platform::SystemCalls calls;
    static int countdown;
    calls = platform::nativeCalls();
    calls.writeOutput = [](const char* data, std::size_t size) {
        return --countdown <= 0 ? platform::errorIoDevice
                                : platform::nativeCalls().writeOutput(data, size);
    };
    calls.flushOutput = [] {
        return --countdown <= 0 ? platform::errorIoDevice : platform::nativeCalls().flushOutput();
    };
    const char* arguments[] = {"prereq", "-b", "-h"};
    for (int n = 1;; ++n) {
        SCOPED_TRACE("output from " + std::to_string(n) + " on fails");
        countdown = n;
        platform::useSystemCalls(&calls);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = runChecker(3, const_cast<char**>(arguments));
        testing::internal::GetCapturedStdout();
        std::string error = testing::internal::GetCapturedStderr();
        platform::useSystemCalls(nullptr);
        if (countdown > 0) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(error, "");
            break;
        }
        // The reason in the system's own words, which Wine words otherwise than Windows.
        std::string reason = platform::systemMessage(platform::errorIoDevice);
        while (reason.ends_with('\n') || reason.ends_with('\r'))
            reason.pop_back();
        EXPECT_EQ(status, 255);
        EXPECT_EQ(error, "prereq: cannot write the report to standard output: " + reason + "\n");
    }
}

// A workstation that is sound but for a configuration that needs both repairs and two feature
// files to copy, beside files of another program.
void setUpWorkstationToRepair() {
    workstation::setUp(
        "REGEDIT4\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Marrowind\\CURRENT_VERSION]\n"
        "\"LEVEL\"=\"2.1\"\n\"BASE_DIR\"=\"C:\\\\Marrowind\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Marrowind\\CURRENT_VERSION\\PACKAGES]\n"
        "\"Server\"=\"Installed\"\n\"Server SDK\"=\"Installed\"\n"
        "\"Tollan and Parrow Application Adaptor Runtime\"=\"Installed\"\n"
        "\"Tollan and Parrow Application Adaptor SDK\"=\"Installed\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\JavaSoft\\Java Development Kit]\n"
        "\"CurrentVersion\"=\"1.1\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\JavaSoft\\Java Development Kit\\1.1]\n"
        "\"JavaHome\"=\"C:\\\\JDK\"\n\"MicroVersion\"=\"6\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Netharbor\\CurrentVersion\\VersionNumber]\n"
        "@=\"5.0\"\n" +
        ideRegistry +
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Tollan Transaction Gateway]\n"
        "\"Version\"=\"3.0\"\n\"Installation Directory\"=\"C:\\\\Tollan\"\n"
        "[HKEY_CURRENT_USER\\Environment]\n\"PATH\"=\"C:\\\\JDK\\\\bin\"\n"
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\"
        "Environment]\n\"LIB\"=\"C:\\\\JDK\\\\lib\"\n");
    writeFeatureFiles();
    workstation::writeFile("C:\\JDK\\lib\\classes.zip", "zip");
    workstation::writeFile(config, lacking);
    for (const std::string& file : othersFiles)
        workstation::writeFile(file, "another program's\r\n");
    workstation::setEnvironment(
        "CLASSPATH", "C:\\JDK\\lib\\classes.zip;C:\\Marrowind\\lib\\kestrin20.jar;"
                     "C:\\Tollan\\classes\\dnmclient.jar;C:\\Tollan\\classes\\dnmserver.jar");
    workstation::setEnvironment("PATH", "C:\\JDK\\bin");
    workstation::setEnvironment("LIB", "C:\\JDK\\lib");
    workstation::setEnvironment("INCLUDE", "C:\\JDK\\include");
}

// A whole run with -f -b -d, from reading the registry export on, on the workstation to repair.
TEST_F(FaultWalk, WholeRunInFixMode) {
    setUpWorkstationToRepair();
    const std::string headings[] = {
        "Checking the installation of Veltrane Marrowind.\n",
        "Checking status of Veltrane Marrowind - Tollan and Parrow Application Adapters.\n",
        "Checking the installation of JavaSoft Java Development Kit.\n",
        "Checking the installation of Veltrane Netharbor.\n",
        "Checking the installation of Veltrane Brisola.\n",
        "Checking the installation of Veltrane Tollan Transaction Gateway.\n",
        "Checking the environment variables.\n",
        "  Tollan and Parrow Application Adapter Install Checker Results Summary\n",
        "DEBUG OUTPUT\n",
    };
    const char* arguments[] = {"prereq", "-f", "-b", "-d"};

    const auto before = workstation::files();
    std::vector<std::string> silentReports;
    std::string soundReport;
    int startFailures = 0;
    int expansionFailures = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " fails");
        workstation::writeFile(config, lacking);
        workstation::removeFile(targetPath(firstMissing));
        workstation::removeFile(targetPath(firstMissing + 1));
        faults::armCountdown(n);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = runChecker(4, const_cast<char**>(arguments));
        std::string report = testing::internal::GetCapturedStdout();
        std::string error = testing::internal::GetCapturedStderr();
        bool injected = faults::injected();
        EXPECT_EQ(faults::stillOpen(), 0u);
        faults::armCountdown(0);
        if (status == 255) {
            EXPECT_TRUE(injected);
            EXPECT_EQ(report, "");
            EXPECT_EQ(error.find("prereq: cannot read registry export "), 0u) << error;
            ++startFailures;
            continue;
        }
        EXPECT_EQ(error, "");

        // Every section and the summary, in order, whatever failed.
        std::size_t at = 0;
        for (const std::string& heading : headings) {
            at = report.find(heading, at);
            ASSERT_NE(at, std::string::npos) << "missing: " << heading << report;
        }
        // The exit status is what the summary shows for the adapter's two categories.
        std::size_t summary = report.find(headings[7]);
        int counts[5] = {};
        if (report.find("NO PROBLEMS FOUND.\n", summary) == std::string::npos) {
            const char* labels[] = {"QIX Runtime", "QIX Development", "LUM communication",
                                    "SOV communication", "APPC communication"};
            for (int i = 0; i < 5; ++i) {
                std::size_t line =
                    report.find(std::string("Problems specific to ") + labels[i], summary);
                ASSERT_NE(line, std::string::npos) << report;
                counts[i] = std::stoi(report.substr(report.find_first_of("0123456789", line)));
            }
        }
        EXPECT_EQ(status, counts[0] + counts[1]) << report;

        // The configuration is whole: repaired when the report says so, else as it was.
        bool configOk = report.find("    The configuration file is OK.\n") != std::string::npos;
        EXPECT_EQ(workstation::readFile(config), configOk ? repaired : lacking) << report;
        // Each feature file that the report calls copied is whole; nothing else is left.
        auto expectedFiles = before;
        for (std::size_t i = firstMissing; i < featureCount; ++i) {
            if (report.find("       to " + targetPath(i) + "\n    OK.\n") == std::string::npos)
                continue;
            EXPECT_EQ(workstation::readFile(targetPath(i)), featureContent(i));
            expectedFiles.insert(listed(targetPath(i)));
        }
        EXPECT_EQ(workstation::files(), expectedFiles) << report;
        for (const std::string& file : othersFiles)
            EXPECT_EQ(workstation::readFile(file), "another program's\r\n");

        if (!injected) {
            EXPECT_EQ(status, 0);
            EXPECT_NE(report.find("NO PROBLEMS FOUND.\n"), std::string::npos) << report;
            EXPECT_TRUE(configOk);
            EXPECT_EQ(workstation::files().size(), before.size() + 2);
            soundReport = report;
            break;
        }
        if (report.find("  Unable to expand environment variable ") != std::string::npos)
            ++expansionFailures;
        int problems = counts[0] + counts[1] + counts[2] + counts[3] + counts[4];
        bool logged = report.find("\n  Error code: 5\n") != std::string::npos;
        if (problems == 0 && !logged)
            silentReports.push_back(report);
    }
    EXPECT_EQ(startFailures, workstation::startCalls);
    // Each of the four variables' expansion failed once, and said so.
    EXPECT_EQ(expansionFailures, 4);
    // A failure shows as a problem or as a registry failure in the debug dump, or it changes
    // nothing the program sees: the eight reads of the user's own settings (open and query for
    // each of four variables), which serve only their warnings, the status queries of the
    // two missing feature files, and the look-ups for what a repair or a copy cut off left,
    // one for the configuration and one for each feature file.
    EXPECT_EQ(silentReports.size(), 10u + 1 + featureCount);
    for (const std::string& report : silentReports)
        EXPECT_EQ(report, soundReport);
}

} // namespace

namespace {

// A crash walk over a whole run with -f -b: the process is killed at each step of it in turn
// (faults::armKill). The next run, without -f, changes nothing on disk, and says where the old
// text of the configuration waits to be put back; the run after it, with -f, puts back or
// removes whatever the killed one left, and says so where it put the old text back. After it
// the configuration is repaired, each feature file is whole, and nothing of the checker's own
// is left.
TEST_F(FaultWalk, KilledAtAnyStepTheNextRunPutsThingsRight) {
    setUpWorkstationToRepair();
    const char* fixing[] = {"prereq", "-f", "-b"};
    const char* checking[] = {"prereq", "-b"};
    const auto before = workstation::files();
    const std::string backup = platform::backupName(config);
    const std::string waiting =
        "    A repair that was cut off left the file as " + backup + "; -f puts it back.\n";
    const std::string putBack = "    The file was put back from " + backup +
                                ", where a repair that was cut off had left it.\n";
    // The files there, and the configuration's text.
    auto state = [] {
        auto found = workstation::files();
        bool there = found.contains(listed(config));
        return std::make_pair(found,
                              there ? std::optional(workstation::readFile(config)) : std::nullopt);
    };
    auto run = [](const char** arguments, int count) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        runChecker(count, const_cast<char**>(arguments));
        testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    };
    int waited = 0;
    int restored = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("killed at step " + std::to_string(n));
        workstation::writeFile(config, lacking);
        workstation::removeFile(targetPath(firstMissing));
        workstation::removeFile(targetPath(firstMissing + 1));
        faults::armKill(n);
        run(fixing, 3);
        bool killed = faults::injected();
        faults::armKill(0);

        const auto left = state();
        std::string report = run(checking, 2);
        EXPECT_NE(report.find("Results Summary"), std::string::npos) << report;
        EXPECT_EQ(state(), left) << report;
        const auto& text = left.second;
        bool missing = !text;
        EXPECT_TRUE(missing || *text == lacking || *text == repaired);
        EXPECT_EQ(report.find(waiting) != std::string::npos, missing) << report;
        waited += missing;

        report = run(fixing, 3);
        restored += report.find(putBack) != std::string::npos;
        EXPECT_EQ(workstation::readFile(config), repaired) << report;
        auto expectedFiles = before;
        for (std::size_t i = firstMissing; i < featureCount; ++i) {
            EXPECT_EQ(workstation::readFile(targetPath(i)), featureContent(i));
            expectedFiles.insert(listed(targetPath(i)));
        }
        EXPECT_EQ(workstation::files(), expectedFiles) << report;
        for (const std::string& file : othersFiles)
            EXPECT_EQ(workstation::readFile(file), "another program's\r\n");
        if (!killed)
            break;
    }
    // Once: the kill between the two moves of a replacement.
    EXPECT_EQ(waited, 1);
    EXPECT_EQ(restored, 1);
}

} // namespace

// The countdown's table stacks on whatever table is in force, as a recording does: the calls
// it passes on reach that table, the one it fails does not, the services that touch no file go
// through, and disarming puts that table back.
TEST(StackedTables, FaultsWrapTheTableInForce) {
    using namespace platform;
    static int statusCalls = 0;
    static SystemCalls counting;
    counting = nativeCalls();
    counting.status = [](const char* path, FileStatus* status) {
        ++statusCalls;
        return nativeCalls().status(path, status);
    };
    counting.clock = [] { return std::time_t(86400); };
    useSystemCalls(&counting);
    faults::armCountdown(2);
    FileStatus status;
    EXPECT_EQ(systemCalls().status(".", &status), 0);
    EXPECT_EQ(systemCalls().status(".", &status), errorIoDevice);
    EXPECT_EQ(statusCalls, 1);
    EXPECT_EQ(timeNow(), 86400);
    faults::armCountdown(0);
    EXPECT_EQ(&systemCalls(), &counting);
    useSystemCalls(nullptr);
}
