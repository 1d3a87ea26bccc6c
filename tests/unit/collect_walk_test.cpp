// prereq-collect on a workstation of the test's own: the folders it takes and refuses, and a
// countdown walk (faults.h) in which the Nth file or registry call fails, for N = 1, 2, ...
// until a run finishes before the countdown does. Whatever fails, the workstation stays as it
// was, and the run ends either with the whole bundle and one line on standard output, or with
// one line on standard error, status 255 and no bundle, whole or in part, in or beside the
// folder. Built for either backend: on Windows they run under Wine (fault-walks-wine).
#include "app/collect.h"
#include "clientconfig/clientconfig.h"
#include "faults.h"
#include "platform/platform.h"
#include "report/context.h"
#include "workstation.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string config = "C:\\Tollan\\bin\\tollancli.ini";
const std::string configText = "Client\r\n   MaxServers = 1\r\nServer\r\n   NetName = host1\r\n";
const std::string source = "C:\\Marrowind\\etc\\Brisola\\ide\\features\\qix-samples-parrow\\"
                           "default.ini";
const std::string sourceText = "feature\r\n";
const std::string javaArchive = "C:\\JDK\\lib\\classes.zip";

const std::string registry =
    "REGEDIT4\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Marrowind\\CURRENT_VERSION]\n"
    "\"LEVEL\"=\"2.1\"\n\"BASE_DIR\"=\"C:\\\\Marrowind\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Marrowind\\CURRENT_VERSION\\PACKAGES]\n"
    "\"Tollan and Parrow Application Adaptor SDK\"=\"Installed\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\JavaSoft\\Java Development Kit]\n"
    "\"CurrentVersion\"=\"1.1\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\JavaSoft\\Java Development Kit\\1.1]\n"
    "\"JavaHome\"=\"C:\\\\JDK\"\n\"MicroVersion\"=dword:00000006\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Brisola for Windows]\n"
    "\"CurrentVersion\"=\"3.5\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Brisola for Windows\\3.5\\install]\n"
    "\"Directory\"=\"C:\\\\Brisola\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Tollan Transaction Gateway]\n"
    "\"Version\"=\"3.0\"\n\"Installation Directory\"=\"C:\\\\Tollan\"\n";

class Collect : public testing::Test {
  protected:
    void SetUp() override {
        scratch_ = fs::temp_directory_path() /
                   ("prereq-collect-" + std::to_string(::getpid()) + "-" +
                    std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
        workstation::setUp(registry);
        workstation::writeFile(config, configText);
        workstation::writeFile(source, sourceText);
        workstation::writeFile(javaArchive, "zip");
        workstation::makeFolder("C:\\Brisola\\ide\\features\\qix-samples-parrow");
        workstation::setEnvironment("CLASSPATH", "%JDK%\\lib\\classes.zip");
        workstation::setEnvironment("JDK", "C:\\JDK");
        before_ = contents();
    }
    void TearDown() override {
        faults::armCountdown(0);
        workstation::tearDown();
        fs::remove_all(scratch_);
    }

    // Every file of the workstation with its bytes.
    static std::map<std::string, std::string> contents() {
        std::map<std::string, std::string> found;
        for (const std::string& file : workstation::files())
            found[file] = workstation::readFile(file);
        return found;
    }

    struct Run {
        int status;
        std::string out, err;
    };
    static Run collect(const std::string& folder) {
        const char* arguments[] = {"prereq-collect", folder.c_str()};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = runCollector(2, const_cast<char**>(arguments));
        std::string out = testing::internal::GetCapturedStdout();
        return {status, out, testing::internal::GetCapturedStderr()};
    }

    // The names in the scratch folder.
    std::set<std::string> scratchEntries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch_))
            names.insert(entry.path().filename().string());
        return names;
    }

    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path scratch_;
    std::map<std::string, std::string> before_;
};

bool oneLine(const std::string& text) {
    return !text.empty() && text.find('\n') == text.size() - 1;
}

// A missing folder and an empty one are taken; a folder that holds anything, a file and a
// folder in a folder that does not exist are refused in one line, and nothing is written.
TEST_F(Collect, FoldersTakenAndRefused) {
    fs::create_directories(scratch_ / "empty");
    fs::create_directories(scratch_ / "full");
    std::ofstream(scratch_ / "full" / "notes.txt") << "mine";
    std::ofstream(scratch_ / "file") << "mine";
    struct Case {
        std::string name;
        int status;
        std::string said; // the start of the line
    } cases[] = {
        {"new", 0, "prereq-collect: the bundle is in "},
        {"empty", 0, "prereq-collect: the bundle is in "},
        {"full", 255, "prereq-collect: " + (scratch_ / "full").string() + " is not empty"},
        {"file", 255, "prereq-collect: " + (scratch_ / "file").string() + " is a file"},
        {"missing/new", 255, "prereq-collect: cannot create the folder "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = (scratch_ / fs::path(c.name).make_preferred()).string();
        Run run = collect(folder);
        EXPECT_EQ(run.status, c.status);
        const std::string& line = c.status == 0 ? run.out : run.err;
        EXPECT_TRUE(oneLine(line)) << line;
        EXPECT_EQ(line.find(c.said), 0u) << line;
        EXPECT_EQ(c.status == 0 ? run.err : run.out, "");
        if (c.status == 0) {
            EXPECT_EQ(line, "prereq-collect: the bundle is in " + folder + "\n");
        }
    }
    EXPECT_EQ(read(scratch_ / "full" / "notes.txt"), "mine");
    EXPECT_EQ(read(scratch_ / "file"), "mine");
    EXPECT_EQ(scratchEntries(), (std::set<std::string>{"empty", "file", "full", "new"}));
    EXPECT_EQ(contents(), before_);
}

// What the bundle holds: the keys and values read, as stored; the variables read, those that
// their values name included; the files read with their bytes (the configuration, the feature
// file that a repair would copy), the others found empty, the folder a copy would go into.
TEST_F(Collect, BundleHoldsWhatTheChecksRead) {
    fs::path bundle = scratch_ / "bundle";
    Run run = collect(bundle.string());
    ASSERT_EQ(run.status, 0) << run.err;
    fs::path c = bundle / "drives" / "c";
    EXPECT_EQ(read(c / "Tollan" / "bin" / "tollancli.ini"), configText);
    EXPECT_EQ(read(c / "Marrowind" / "etc" / "Brisola" / "ide" / "features" / "qix-samples-parrow" /
                   "default.ini"),
              sourceText);
    EXPECT_TRUE(fs::is_regular_file(c / "JDK" / "lib" / "classes.zip"));
    EXPECT_EQ(fs::file_size(c / "JDK" / "lib" / "classes.zip"), 0u);
    EXPECT_TRUE(fs::is_directory(c / "Brisola" / "ide" / "features" / "qix-samples-parrow"));

    std::string env = read(bundle / "env");
    EXPECT_NE(env.find("CLASSPATH=%JDK%\\lib\\classes.zip\n"), std::string::npos) << env;
    EXPECT_NE(env.find("JDK=C:\\JDK\n"), std::string::npos) << env;
    EXPECT_NE(env.find("COMPUTERNAME=" + platform::computerName() + "\n"), std::string::npos);

    std::string reg = read(bundle / "registry.reg");
    std::u16string text(reinterpret_cast<const char16_t*>(reg.data()), reg.size() / 2);
    std::string narrow;
    for (char16_t unit : text)
        narrow += static_cast<char>(unit);
    EXPECT_EQ(narrow.find("\xFF"
                          "Windows Registry Editor Version 5.00\r\n\r\n"),
              0u);
    for (const char* line :
         {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\JavaSoft\\Java Development Kit\\1.1]\r\n"
          "\"JavaHome\"=\"C:\\\\JDK\"\r\n\"MicroVersion\"=dword:00000006\r\n",
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Brisola for Windows\\3.5\\install]\r\n"
          "\"Directory\"=\"C:\\\\Brisola\"\r\n"})
        EXPECT_NE(narrow.find(line), std::string::npos) << narrow;
    std::string about = read(bundle / "about.txt");
    EXPECT_NE(about.find("Computer:  " + platform::computerName() + "\r\n"), std::string::npos)
        << about;
    EXPECT_EQ(contents(), before_);
}

// The checker reads nothing of a configuration over its limit: the bundle holds none of it, and
// about.txt says so. A sparse file here, which a whole copy would write out.
TEST_F(Collect, NothingOfAFileOverTheCheckersLimit) {
    workstation::resizeFile(config, configurationCeiling + 1);
    fs::path bundle = scratch_ / "bundle";
    Run run = collect(bundle.string());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fs::file_size(bundle / "drives" / "c" / "Tollan" / "bin" / "tollancli.ini"), 0u);
    std::string about = read(bundle / "about.txt");
    EXPECT_NE(about.find(config + ": its " + std::to_string(configurationCeiling + 1) +
                         " bytes, more than the " + std::to_string(configurationCeiling) +
                         " that the checker reads of a file"),
              std::string::npos)
        << about;
}

// The calls of the checks themselves fail as in the other walks; here they are walked in steps,
// and the calls before and after them one by one: starting, looking up the folder, and
// everything that writes the bundle.
TEST_F(Collect, FaultWalk) {
    const std::string folder = (scratch_ / "bundle").string();
    faults::armCountdown(1'000'000'000); // counts, never fails
    recordWorkstation();
    const int checkCalls = faults::callsCounted();
    faults::armCountdown(0);
    const int firstWrite = workstation::startCalls + 1 + checkCalls + 1;
    constexpr int checkStep = 7;

    std::set<std::string> reasons;
    int startFailures = 0;
    // Past starting and the folder's look-up, the checks' calls in steps up to the first write.
    auto next = [&](int n) {
        if (n <= workstation::startCalls + 1 || n >= firstWrite)
            return n + 1;
        return std::min(n + checkStep, firstWrite);
    };
    for (int n = 1;; n = next(n)) {
        SCOPED_TRACE("call " + std::to_string(n) + " fails");
        faults::armCountdown(n);
        Run run = collect(folder);
        bool injected = faults::injected();
        EXPECT_EQ(faults::stillOpen(), 0u);
        faults::armCountdown(0);
        EXPECT_EQ(contents(), before_);
        if (run.status == 255) {
            EXPECT_TRUE(injected);
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(oneLine(run.err)) << run.err;
            EXPECT_EQ(scratchEntries(), std::set<std::string>()) << run.err;
            if (run.err.starts_with("prereq: cannot read registry export "))
                ++startFailures;
            else
                reasons.insert(run.err.substr(0, run.err.find(' ', 23)));
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "prereq-collect: the bundle is in " + folder + "\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(scratchEntries(), std::set<std::string>{"bundle"});
        for (const char* part : {"about.txt", "env", "registry.reg", "drives"})
            EXPECT_TRUE(fs::exists(scratch_ / "bundle" / part)) << part;
        if (!injected) {
            EXPECT_GT(n, firstWrite);
            break;
        }
        fs::remove_all(scratch_ / "bundle");
    }
    EXPECT_EQ(startFailures, workstation::startCalls);
    // Each kind of step failed somewhere: looking up the folder, reading the registry and the
    // files, making the folders and the files, writing them, moving the bundle into place.
    EXPECT_EQ(reasons, (std::set<std::string>{
                           "prereq-collect: cannot create",
                           "prereq-collect: cannot move",
                           "prereq-collect: cannot read",
                           "prereq-collect: cannot use",
                           "prereq-collect: cannot write",
                       }));
}

} // namespace
