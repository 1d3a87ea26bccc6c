#include "fixture.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The text of `name` under `path`, or why it cannot be read.
std::string valueText(platform::RootKey root, const char* path, const char* name) {
    platform::KeyHandle key;
    if (long error = platform::openKey(root, path, &key))
        return "open " + std::to_string(error);
    unsigned char data[64] = {};
    std::uint32_t size = sizeof data - 1;
    long error = platform::queryValue(key, name, data, &size);
    platform::closeKey(key);
    return error ? "query " + std::to_string(error) : reinterpret_cast<const char*>(data);
}

class PlatformStart : public testing::Test {
  protected:
    void SetUp() override { scratch = fixture::scratchDirectory(); }
    void TearDown() override {
        for (const char* name :
             {"PREREQ_REGISTRY", "PREREQ_DRIVES", "PREREQ_ENVIRONMENT", "PREREQ_BUNDLE"})
            ::unsetenv(name);
        // Back to the process environment and an empty registry for whatever runs next.
        std::string error;
        platform::start(error);
        fs::remove_all(scratch);
    }
    // Writes each export and names them all in PREREQ_REGISTRY; starts the platform.
    bool start(std::initializer_list<std::string> exports, std::string& error) {
        std::string list;
        int number = 0;
        for (const auto& text : exports) {
            auto file = scratch / ("export" + std::to_string(++number) + ".reg");
            fixture::writeFile(file, text);
            list += (list.empty() ? "" : ":") + file.string();
        }
        ::setenv("PREREQ_REGISTRY", list.c_str(), 1);
        return platform::start(error);
    }
    // Writes `text` as the environment file that PREREQ_ENVIRONMENT names; starts the platform.
    bool startWithEnvironment(const std::string& text, std::string& error) {
        fixture::writeFile(scratch / "env", text);
        ::setenv("PREREQ_ENVIRONMENT", (scratch / "env").c_str(), 1);
        return platform::start(error);
    }
    fs::path scratch;
};

// The value of `name` as the checker sees it, or "(unset)".
std::string variable(const char* name) {
    std::string value;
    return platform::environmentValue(name, &value, nullptr) == 0 ? value : "(unset)";
}

std::string expanded(const char* text) {
    std::string out;
    EXPECT_EQ(platform::expandEnvironment(text, &out, nullptr), 0);
    return out;
}

TEST_F(PlatformStart, RefusesADrivesFolderThatIsNotThere) {
    fixture::writeFile(scratch / "file", "");
    for (auto [path, cause] :
         {std::pair{scratch / "missing", ENOENT}, {scratch / "file", ENOTDIR}}) {
        ::setenv("PREREQ_DRIVES", path.c_str(), 1);
        std::string error;
        EXPECT_FALSE(platform::start(error));
        EXPECT_EQ(error, "prereq: PREREQ_DRIVES names no folder: " + path.string() + ": " +
                             std::strerror(cause));
    }
}

TEST_F(PlatformStart, ReadsSeveralExportsInOrderIntoOneRegistry) {
    std::string error;
    ASSERT_TRUE(start({"REGEDIT4\n[HKLM\\SOFTWARE\\A]\n\"V\"=\"1\"\n\"W\"=\"1\"\n",
                       "REGEDIT4\n[HKCU\\Environment]\n\"PATH\"=\"p\"\n",
                       "REGEDIT4\n[HKLM\\SOFTWARE\\A]\n\"V\"=\"3\"\n\"W\"=-\n"},
                      error))
        << error;
    EXPECT_EQ(valueText(platform::RootKey::localMachine, "SOFTWARE\\A", "V"), "3");
    EXPECT_EQ(valueText(platform::RootKey::localMachine, "SOFTWARE\\A", "W"), "query 2");
    EXPECT_EQ(valueText(platform::RootKey::currentUser, "Environment", "PATH"), "p");
}

// A key's values are read from its export when the key is first opened: from the file that
// was checked, even when another one took its name since; a key of a file that changed since
// does not open, and nothing unchecked is taken for its values.
TEST_F(PlatformStart, ValuesComeFromTheExportThatWasChecked) {
    const std::string text = "REGEDIT4\n[HKLM\\SOFTWARE\\A]\n\"V\"=\"1\"\n"
                             "[HKLM\\SOFTWARE\\B]\n\"V\"=\"2\"\n";
    std::string error;
    ASSERT_TRUE(start({text}, error)) << error;
    auto file = scratch / "export1.reg";
    fixture::writeFile(scratch / "other.reg", "REGEDIT4\n[HKLM\\SOFTWARE\\B]\n\"V\"=\"3\"\n");
    fs::rename(scratch / "other.reg", file);
    EXPECT_EQ(valueText(platform::RootKey::localMachine, "SOFTWARE\\B", "V"), "2");

    ASSERT_TRUE(start({text}, error)) << error;
    EXPECT_EQ(valueText(platform::RootKey::localMachine, "SOFTWARE\\A", "V"), "1");
    fs::resize_file(file, text.find("[HKLM\\SOFTWARE\\B]") + 4);
    EXPECT_EQ(valueText(platform::RootKey::localMachine, "SOFTWARE\\A", "V"), "1");
    EXPECT_EQ(valueText(platform::RootKey::localMachine, "SOFTWARE\\B", "V"), "open 1117");
}

TEST_F(PlatformStart, AnErrorNamesItsExportAndLine) {
    std::string error;
    EXPECT_FALSE(start({"REGEDIT4\n[HKLM\\A]\n", "REGEDIT4\n[HKLM\\B]\nstray\n"}, error));
    EXPECT_EQ(error, "prereq: " + (scratch / "export2.reg").string() +
                         ":3: expected a key in brackets, a value or a comment");
}

// A 64-bit workstation's export keeps the 32-bit programs' SOFTWARE under WOW6432Node; the
// checker, a 32-bit reader of HKEY_LOCAL_MACHINE, sees that subtree and nothing else there.
TEST_F(PlatformStart, SoftwareIsReadFromWow6432NodeWhenTheExportHasIt) {
    const std::string keys = "[HKLM\\SOFTWARE\\A]\n\"V\"=\"64\"\n"
                             "[HKLM\\SOFTWARE\\Only64]\n\"V\"=\"64\"\n"
                             "[HKLM\\SYSTEM\\S]\n\"V\"=\"system\"\n"
                             "[HKCU\\SOFTWARE\\A]\n\"V\"=\"user\"\n";
    const std::string wow = "[HKLM\\Software\\Wow6432Node\\A]\n\"V\"=\"32\"\n";
    using platform::RootKey;
    const struct {
        RootKey root;
        const char* path;
        const char* withWow;
        const char* without;
    } cases[] = {
        {RootKey::localMachine, "SOFTWARE\\A", "32", "64"},
        {RootKey::localMachine, "software\\a\\", "32", "64"},
        {RootKey::localMachine, "SOFTWARE\\Only64", "open 2", "64"},
        {RootKey::localMachine, "SYSTEM\\S", "system", "system"},
        {RootKey::currentUser, "SOFTWARE\\A", "user", "user"},
    };
    std::string error;
    ASSERT_TRUE(start({"REGEDIT4\n" + keys + wow}, error)) << error;
    for (const auto& c : cases)
        EXPECT_EQ(valueText(c.root, c.path, "V"), c.withWow) << c.path;
    ASSERT_TRUE(start({"REGEDIT4\n" + keys}, error)) << error;
    for (const auto& c : cases)
        EXPECT_EQ(valueText(c.root, c.path, "V"), c.without) << c.path;
}

// Each export is read in the view it was taken in: `reg export ... /reg:32` for some keys and a
// 64-bit one for others is a normal collection, and a 64-bit-view file's WOW6432Node hides
// nothing of the files beside it.
TEST_F(PlatformStart, EachExportIsReadInItsOwnView) {
    const std::string plain = "REGEDIT4\n[HKLM\\SOFTWARE\\A]\n\"V\"=\"32\"\n";
    const struct {
        const char* what;
        std::string later;
        const char* a;
        const char* b;
    } cases[] = {
        {"a 64-bit export beside", "REGEDIT4\n[HKLM\\SOFTWARE\\WOW6432Node\\B]\n\"V\"=\"b\"\n",
         "32", "b"},
        {"an empty WOW6432Node key beside",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node]\n", "32", "open 2"},
        {"its 64-bit-only keys unseen",
         "REGEDIT4\n[HKLM\\SOFTWARE\\A]\n\"V\"=\"64\"\n[-HKLM\\SOFTWARE\\A]\n"
         "[HKLM\\SOFTWARE\\Wow6432Node\\B]\n\"V\"=\"b\"\n[HKLM\\SOFTWARE]\n\"V\"=\"64\"\n",
         "32", "b"},
        {"its deletions in the 32-bit view", "REGEDIT4\n[-HKLM\\SOFTWARE\\WOW6432Node\\A]\n",
         "open 2", "open 2"},
    };
    for (const auto& c : cases) {
        std::string error;
        ASSERT_TRUE(start({plain, c.later}, error)) << error;
        EXPECT_EQ(valueText(platform::RootKey::localMachine, "SOFTWARE\\A", "V"), c.a) << c.what;
        EXPECT_EQ(valueText(platform::RootKey::localMachine, "SOFTWARE\\B", "V"), c.b) << c.what;
        EXPECT_EQ(valueText(platform::RootKey::localMachine, "SOFTWARE", "V"), "query 2") << c.what;
    }
}

TEST_F(PlatformStart, AnEnvironmentFileAnswersInPlaceOfTheProcessEnvironment) {
    ::setenv("PROCESS_ONLY", "process", 1);
    ::setenv("CLASSPATH_TEST", "process", 1);
    std::string error;
    ASSERT_TRUE(startWithEnvironment("Path=mixed\r\n"
                                     "PATH=upper\r\n"
                                     "\n"
                                     "\r\n"
                                     "include=C:\\Inc\n"
                                     "CLASSPATH_TEST=%Include%;x=y\n"
                                     "EMPTY=\n"
                                     " SPACED = kept \n"
                                     "=C:=C:\\WINNT\n"
                                     "LONE=a\rb\n"
                                     "LAST=no line feed",
                                     error))
        << error;
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"PATH", "upper"}, // an exact match wins
        {"Path", "mixed"}, // an exact match wins
        {"pAtH", "mixed"}, // otherwise the first that differs only in case
        {"INCLUDE", "C:\\Inc"},
        {"CLASSPATH_TEST", "%Include%;x=y"},
        {"EMPTY", ""},
        {" SPACED ", " kept "},
        {"SPACED", "(unset)"},
        {"=C:", "C:\\WINNT"},
        {"LONE", "a\rb"},
        {"LAST", "no line feed"},
        {"PROCESS_ONLY", "(unset)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(variable(c.name), c.value) << c.name;
    EXPECT_EQ(expanded("%CLASSPATH_TEST%|%PROCESS_ONLY%|%empty%"), "%Include%;x=y|%PROCESS_ONLY%|");
    EXPECT_EQ(expanded("%include%\\lib"), "C:\\Inc\\lib");

    // A result far beyond Windows' limit is cut there, never built: 3.2 GB here.
    ASSERT_TRUE(startWithEnvironment("BIG=" + std::string(32000, 'x'), error)) << error;
    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += "%BIG%";
    EXPECT_EQ(expanded(many.c_str()), std::string(32766, 'x'));

    ::unsetenv("PREREQ_ENVIRONMENT");
    ASSERT_TRUE(platform::start(error)) << error;
    EXPECT_EQ(variable("PROCESS_ONLY"), "process");
    ::unsetenv("PROCESS_ONLY");
    ::unsetenv("CLASSPATH_TEST");
}

// The computer's name, which the JSON report gives, is the file's COMPUTERNAME where it has
// one (a bundle's), and the host's otherwise.
TEST_F(PlatformStart, AnEnvironmentFileNamesTheComputer) {
    std::string error;
    ASSERT_TRUE(platform::start(error)) << error;
    const std::string host = platform::computerName();
    ASSERT_TRUE(startWithEnvironment("ComputerName=WS-0042\n", error)) << error;
    EXPECT_EQ(platform::computerName(), "WS-0042");
    ASSERT_TRUE(startWithEnvironment("PATH=C:\\WINNT\n", error)) << error;
    EXPECT_EQ(platform::computerName(), host);
    ::unsetenv("PREREQ_ENVIRONMENT");
}

#if defined(__GLIBCXX__) && SIZE_MAX == UINT64_MAX
// `count` names of one length that libstdc++'s std::hash<std::string> (MurmurHash64A from a
// fixed seed) gives one hash: each is a fixed block, a block of its own and a block that takes
// the state after those back to the same value. Only lower-case letters and bytes that an
// environment file's name may hold.
std::vector<std::string> namesOfOneStdHash(std::size_t count) {
    constexpr std::uint64_t mul = 0xc6a4a7935bd1e995u;
    std::uint64_t inverse = mul;
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - mul * inverse;
    auto mix = [](std::uint64_t v) { return v ^ v >> 47; };
    auto block = [&](std::uint64_t k) { return mix(k * mul) * mul; };
    auto unblock = [&](std::uint64_t v) { return mix(v * inverse) * inverse; };
    auto load = [](const std::string& bytes) {
        std::uint64_t k = 0;
        std::memcpy(&k, bytes.data(), 8);
        return k;
    };
    const std::string first = "collide_";
    const std::uint64_t start = (0xc70f6907u ^ 24 * mul) ^ block(load(first));
    std::vector<std::string> names;
    for (std::uint64_t n = 0; names.size() < count; ++n) {
        std::string own(8, 'a');
        for (std::uint64_t rest = n, i = 0; i < 8; rest /= 26, ++i)
            own[i] = static_cast<char>('a' + rest % 26);
        // After the second block the state is 0 for every name.
        std::uint64_t last = unblock((start * mul ^ block(load(own))) * mul);
        std::string tail(8, '\0');
        std::memcpy(tail.data(), &last, 8);
        if (tail.find_first_of("\0\n\r=ABCDEFGHIJKLMNOPQRSTUVWXYZ"s) == std::string::npos)
            names.push_back(first + own + tail);
    }
    return names;
}

// Names made to share the hash of the table that indexes them are read in quadratic time:
// 25,000 of them took minutes. The file's names are indexed by a hash that no file can be made
// to collide.
TEST_F(PlatformStart, AnEnvironmentFileOfNamesMadeToCollideIsReadAtOnce) {
    std::vector<std::string> names = namesOfOneStdHash(25000);
    const std::size_t hash = std::hash<std::string>()(names.front());
    for (const std::string& name : names)
        ASSERT_EQ(std::hash<std::string>()(name), hash);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += names[i] + "=" + std::to_string(i) + "\n";
    fixture::writeFile(scratch / "env", text);
    fixture::writeFile(scratch / "registry.reg", "REGEDIT4\n");
    // As PREREQ_ENVIRONMENT names it, and as a bundle's.
    for (std::string how : {"PREREQ_ENVIRONMENT", "PREREQ_BUNDLE"}) {
        SCOPED_TRACE(how);
        ::unsetenv("PREREQ_ENVIRONMENT");
        ::setenv(how.c_str(), (how == "PREREQ_BUNDLE" ? scratch : scratch / "env").c_str(), 1);
        std::string error;
        // Processor time, to which other processes on a busy machine add nothing.
        std::clock_t began = std::clock();
        ASSERT_TRUE(platform::start(error)) << error;
        double seconds = static_cast<double>(std::clock() - began) / CLOCKS_PER_SEC;
        EXPECT_LT(seconds, 1.0);
        EXPECT_EQ(variable(names[0].c_str()), "0");
        EXPECT_EQ(variable(names.back().c_str()), std::to_string(names.size() - 1));
        EXPECT_EQ(variable(("COLLIDE_" + names[1].substr(8)).c_str()), "1");
    }
}
#endif

TEST_F(PlatformStart, RefusesAnEnvironmentFileItCannotTakeWhole) {
    const std::string file = (scratch / "env").string();
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"A=1\nno equals sign\n", file + ":2: expected NAME=VALUE"},
        {"=value\n", file + ":1: expected NAME=VALUE"},
        {"A=1\nB=x\0y\n"s, file + ":2: a NUL byte, which no variable can hold"},
        {"\n\nPREREQ_DRIVES=/\n",
         file + ":3: PREREQ_DRIVES is refused: a PREREQ_ variable tells the checker where the "
                "workstation is, it is no part of it"},
        {"prereq_registry=x.reg\n",
         file + ":1: prereq_registry is refused: a PREREQ_ variable tells the checker where the "
                "workstation is, it is no part of it"},
        {"Path=a\nPATH=b\nPath=c\n", file + ":3: Path is given twice"},
        {std::string((4 << 20) + 1, 'A'),
         "cannot read environment file " + file + ": larger than 4 MiB, the most that is read"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(startWithEnvironment(c.text, error));
        EXPECT_EQ(error, "prereq: " + c.error);
    }
    // The largest file, and one of many short lines, each name told from all the others.
    std::string error;
    EXPECT_TRUE(startWithEnvironment("A=" + std::string((4 << 20) - 2, 'a'), error)) << error;
    std::string lines;
    for (int i = 0; i < 100000; ++i)
        lines += "v" + std::to_string(i) + "=\n";
    EXPECT_FALSE(startWithEnvironment(lines + "v0=\n", error));
    EXPECT_EQ(error, "prereq: " + file + ":100001: v0 is given twice");

    fs::remove(scratch / "env");
    for (auto [path, why] : {std::pair{scratch / "env", std::string(std::strerror(ENOENT))},
                             {scratch, std::string("it is a folder, not a file")}}) {
        ::setenv("PREREQ_ENVIRONMENT", path.c_str(), 1);
        EXPECT_FALSE(platform::start(error));
        EXPECT_EQ(error, "prereq: cannot read environment file " + path.string() + ": " + why);
    }
    ::setenv("PREREQ_ENVIRONMENT", "", 1);
    EXPECT_FALSE(platform::start(error));
    EXPECT_EQ(error, "prereq: PREREQ_ENVIRONMENT holds an empty file name");
}

TEST_F(PlatformStart, ABundleStandsForRegistryEnvironmentAndDrives) {
    const fs::path bundle = scratch / "bundle";
    fixture::writeFile(bundle / "registry.reg", "REGEDIT4\n[HKLM\\SOFTWARE\\A]\n\"V\"=\"1\"\n");
    fixture::writeFile(bundle / "env", "CLASSPATH=C:\\lib\\a.zip\n");
    fixture::writeFile(bundle / "drives" / "c" / "lib" / "a.zip", "");
    ::setenv("PREREQ_BUNDLE", bundle.c_str(), 1);
    ::setenv("PROCESS_ONLY", "process", 1);
    std::string error;
    ASSERT_TRUE(platform::start(error)) << error;
    EXPECT_EQ(valueText(platform::RootKey::localMachine, "SOFTWARE\\A", "V"), "1");
    EXPECT_EQ(variable("classpath"), "C:\\lib\\a.zip");
    EXPECT_EQ(variable("PROCESS_ONLY"), "(unset)");
    EXPECT_TRUE(platform::pathExists("C:\\LIB\\A.ZIP"));

    // Without env the workstation has no variables, without drives/ no files.
    fs::remove(bundle / "env");
    fs::remove_all(bundle / "drives");
    ASSERT_TRUE(platform::start(error)) << error;
    EXPECT_EQ(variable("CLASSPATH"), "(unset)");
    EXPECT_EQ(variable("PROCESS_ONLY"), "(unset)");
    EXPECT_FALSE(platform::pathExists("C:\\lib\\a.zip"));
    EXPECT_FALSE(platform::pathExists("C:\\"));
    ::unsetenv("PROCESS_ONLY");
}

TEST_F(PlatformStart, RefusesABundleItCannotTake) {
    const fs::path bundle = scratch / "bundle";
    fixture::writeFile(bundle / "registry.reg", "REGEDIT4\n");
    ::setenv("PREREQ_BUNDLE", bundle.c_str(), 1);
    std::string error;
    ASSERT_TRUE(platform::start(error)) << error;
    for (const char* other : {"PREREQ_REGISTRY", "PREREQ_ENVIRONMENT", "PREREQ_DRIVES"}) {
        ::setenv(other, "", 1);
        EXPECT_FALSE(platform::start(error));
        EXPECT_EQ(error, std::string("prereq: PREREQ_BUNDLE stands for PREREQ_REGISTRY, "
                                     "PREREQ_ENVIRONMENT and PREREQ_DRIVES together; ") +
                             other + " is set as well: unset one or the other");
        ::unsetenv(other);
    }

    const std::string folder = bundle.string();
    fixture::writeFile(scratch / "file", "");
    const struct {
        std::function<void()> make;
        fs::path named;
        std::string error;
    } cases[] = {
        {[&] { fixture::writeFile(bundle / "drives", ""); }, bundle,
         "PREREQ_BUNDLE names no folder: " + folder + "/drives: " + std::strerror(ENOTDIR)},
        {[&] { fs::create_directory(bundle / "env"); }, bundle,
         "cannot read environment file " + folder + "/env: it is a folder, not a file"},
        {[&] { fixture::writeFile(bundle / "env", "PREREQ_BUNDLE=/\n"); }, bundle,
         folder + "/env:1: PREREQ_BUNDLE is refused: a PREREQ_ variable tells the checker where "
                  "the workstation is, it is no part of it"},
        {[&] { fixture::writeFile(bundle / "registry.reg", "REGEDIT4\nstray\n"); }, bundle,
         folder + "/registry.reg:2: expected a key in brackets, a value or a comment"},
        {[&] { fs::remove(bundle / "registry.reg"); }, bundle,
         "PREREQ_BUNDLE names a folder without registry.reg, which every bundle holds: " + folder},
        {[] {}, scratch / "missing",
         "PREREQ_BUNDLE names no folder: " + (scratch / "missing").string() + ": " +
             std::strerror(ENOENT)},
        {[] {}, scratch / "file",
         "PREREQ_BUNDLE names no folder: " + (scratch / "file").string() + ": " +
             std::strerror(ENOTDIR)},
        {[] {}, "", std::string("PREREQ_BUNDLE names no folder: : ") + std::strerror(ENOENT)},
    };
    for (const auto& c : cases) {
        fs::remove_all(bundle);
        fixture::writeFile(bundle / "registry.reg", "REGEDIT4\n");
        c.make();
        ::setenv("PREREQ_BUNDLE", c.named.c_str(), 1);
        EXPECT_FALSE(platform::start(error)) << c.error;
        EXPECT_EQ(error, "prereq: " + c.error);
    }
}

} // namespace
