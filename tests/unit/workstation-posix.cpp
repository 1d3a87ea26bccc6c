/*
 * Gives each test its own workstation on POSIX under a folder in the temporary directory, named by
 * process id and test name. `setUp` makes drive c's tree there, writes the registry export and
 * points PREREQ_REGISTRY and PREREQ_DRIVES at them before starting the platform. The file helpers
 * turn a drive c Windows path into a host path under that tree. `tearDown` puts back every
 * variable that `setEnvironment` changed and then deletes the folder, so it must follow `setUp` in
 * every test.
 */
#include "platform/ascii.h"
#include "platform/platform.h"
#include "workstation.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace workstation {

namespace {

namespace fs = std::filesystem;

// Set by setUp; each helper below works under it until tearDown.
fs::path root;
// Each variable's value from before the test changed it, or nullopt where it was unset.
std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment;

// The file of drive c's `path` in the drive tree.
fs::path hostPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    // The first three characters, "C:\", are dropped: "C:\\Tollan\\bin\\tollancli.ini" becomes
    // drives/c/Tollan/bin/tollancli.ini, with the given letter case kept.
    return root / "drives" / "c" / path.substr(3);
}

} // namespace

const int startCalls = 4; // status, open, a read of the bytes and one that finds the end

void setUp(const std::string& exportText) {
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterized test's name holds '/', which would add a folder level to the path.
    std::replace(name.begin(), name.end(), '/', '-');
    root = fs::temp_directory_path() / ("prereq-test-" + std::to_string(::getpid()) + "-" + name);
    // Clears any leftovers of an earlier run with the same process id and test name.
    fs::remove_all(root);
    fs::create_directories(root / "drives" / "c");
    std::ofstream(root / "registry.reg", std::ios::binary) << exportText;
    setEnvironment("PREREQ_REGISTRY", (root / "registry.reg").string());
    setEnvironment("PREREQ_DRIVES", (root / "drives").string());
    std::string error;
    ASSERT_TRUE(platform::start(error)) << error;
}

void tearDown() {
    // Walking backwards restores a variable set twice to the value it had before the first
    // setting.
    for (auto saved = savedEnvironment.rbegin(); saved != savedEnvironment.rend(); ++saved) {
        if (saved->second)
            ::setenv(saved->first.c_str(), saved->second->c_str(), 1);
        else
            ::unsetenv(saved->first.c_str());
    }
    savedEnvironment.clear();
    fs::remove_all(root);
}

void writeFile(const std::string& path, const std::string& bytes) {
    auto file = hostPath(path);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream in(hostPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void resizeFile(const std::string& path, std::uintmax_t size) {
    fs::resize_file(hostPath(path), size);
}

void removeFile(const std::string& path) {
    fs::remove(hostPath(path));
}

void makeFolder(const std::string& path) {
    fs::create_directories(hostPath(path));
}

std::set<std::string> files() {
    std::set<std::string> found;
    const fs::path drive = root / "drives" / "c";
    for (const auto& entry : fs::recursive_directory_iterator(drive)) {
        if (entry.is_directory())
            continue;
        std::string name = "c:\\" + fs::relative(entry.path(), drive).string();
        std::replace(name.begin(), name.end(), '/', '\\');
        found.insert(lowerAscii(name));
    }
    return found;
}

void setEnvironment(const std::string& name, const std::string& value) {
    // The old value is copied before setenv, which may change what getenv returned.
    const char* old = std::getenv(name.c_str());
    savedEnvironment.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
}

} // namespace workstation
