// Small helpers that give a test its own registry export and drive tree.
#pragma once

#include "platform/platform.h"
#include "printing.h"
#include "report/context.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace fixture {

inline std::filesystem::path scratchDirectory() {
    // A parameterised test's name holds a slash, which must not make a second level.
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    auto dir = std::filesystem::temp_directory_path() /
               ("prereq-test-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts the platform on `exportText` (8-bit, header included) and the drives below
// `drives` (none when empty).
inline void startPlatform(const std::string& exportText, const std::filesystem::path& drives = {}) {
    auto file = std::filesystem::temp_directory_path() /
                ("prereq-test-" + std::to_string(::getpid()) + ".reg");
    writeFile(file, exportText);
    ::setenv("PREREQ_REGISTRY", file.c_str(), 1);
    if (drives.empty())
        ::unsetenv("PREREQ_DRIVES");
    else
        ::setenv("PREREQ_DRIVES", drives.c_str(), 1);
    std::string error;
    ASSERT_TRUE(platform::start(error)) << error;
    std::filesystem::remove(file);
}

// Runs one check section without its pauses and gives what it printed.
inline std::string runSection(void (*check)(CheckContext&), CheckContext& context) {
    context.options.noPause = true;
    Printing printing(context);
    testing::internal::CaptureStdout();
    check(context);
    return testing::internal::GetCapturedStdout();
}

// Names the cases of a parameterised table by their `what`.
struct CaseName {
    template <class Case> std::string operator()(const testing::TestParamInfo<Case>& info) const {
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    }
};

} // namespace fixture
