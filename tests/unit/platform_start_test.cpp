#include "fixture.h"
#include "platform/platform.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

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
        ::unsetenv("PREREQ_REGISTRY");
        ::unsetenv("PREREQ_DRIVES");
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
    fs::path scratch;
};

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

} // namespace
