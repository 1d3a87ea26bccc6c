/*
 * Tests platform::parseRegistryExport, which fills RegistryRoots from the text of a registry
 * export or fills an ExportError with a line number and a reason. Good exports are checked by the
 * raw data of one value and by a full listing, which must be the same for every block size the
 * text is read in. Bad exports and exports past the registry's limits must name the line at fault
 * at every block size. The helpers `find`, `valueOf` and `listing` read the parsed tree: each root
 * maps to a key whose subkeys are held by pointer.
 */
#include "fixture.h"
#include "platform/registry-export.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using platform::ExportError;
using platform::RegistryKey;
using platform::RegistryRoots;

// Returns null at the first root or name that is missing. The tests ask for full root names and
// lower-case key names whatever the export wrote, such as "HKLM\\Software".
const RegistryKey* find(const RegistryRoots& roots, const std::string& root,
                        std::initializer_list<const char*> path) {
    auto top = roots.find(root);
    if (top == roots.end())
        return nullptr;
    const RegistryKey* key = &top->second;
    for (const char* name : path) {
        auto child = key->subkeys.find(name);
        if (child == key->subkeys.end())
            return nullptr;
        // Subkeys are held by pointer, so the walk steps through `get()`.
        key = child->second.get();
    }
    return key;
}

// The two sentinel texts keep a missing key apart from a missing value when a case lists either
// one as its expected data.
std::string valueOf(const RegistryKey* key, const std::string& name) {
    if (!key)
        return "<no key>";
    auto value = key->values.find(name);
    // The data is raw, so string values keep their terminating zero byte.
    return value == key->values.end() ? "<no value>" : value->second.data;
}

// Every key and value of `roots`, one a line, to compare two readings.
std::string listing(const RegistryKey& key, const std::string& path) {
    // Each value shows its type number, its data and " lost" when its flag is set, so two readings
    // differ in their listings whenever any of these differ.
    std::string text = path + "\n";
    for (const auto& [name, value] : key.values)
        text += "  " + name + "=" + std::to_string(value.type) + ":" + value.data +
                (value.lost ? " lost" : "") + "\n";
    for (const auto& [name, subkey] : key.subkeys)
        text += listing(*subkey, path + "\\" + name);
    return text;
}

// Roots are listed in the order the map gives them, so two equal trees always list alike.
std::string listing(const RegistryRoots& roots) {
    std::string text;
    for (const auto& [name, key] : roots)
        text += listing(key, name);
    return text;
}

// Block sizes at which an export is read: every line, continuation and UTF-16 character
// falls across the end of a block at one of them.
constexpr std::size_t blockSizes[] = {1, 2, 3, 5, 8, 13, 64};

struct GoodCase {
    const char* what;
    std::string text;
    // The name is looked up as written here, which the table gives in lower case.
    std::string name;     // of a value under HKLM\SOFTWARE\A
    std::string expected; // its raw data
};

// gtest prints a failing case by its description rather than by its bytes.
void PrintTo(const GoodCase& c, std::ostream* out) {
    *out << c.what;
}

class GoodExports : public testing::TestWithParam<GoodCase> {};

TEST_P(GoodExports, GiveTheRawData) {
    RegistryRoots roots;
    ExportError error;
    ASSERT_TRUE(platform::parseRegistryExport(GetParam().text, roots, error))
        << error.line << ": " << error.what;
    EXPECT_EQ(valueOf(find(roots, "HKEY_LOCAL_MACHINE", {"software", "a"}), GetParam().name),
              GetParam().expected);
}

TEST_P(GoodExports, ReadTheSameInBlocksOfAnySize) {
    RegistryRoots whole;
    ExportError error;
    ASSERT_TRUE(platform::parseRegistryExport(GetParam().text, whole, error));
    for (std::size_t block : blockSizes) {
        RegistryRoots roots;
        // The fourth argument is the block size the text is fed in; the listing must match a
        // reading of the whole text at once.
        ASSERT_TRUE(platform::parseRegistryExport(GetParam().text, roots, error, block))
            << block << ": " << error.line << ": " << error.what;
        EXPECT_EQ(listing(roots), listing(whole)) << block;
    }
}

// Only for ASCII text: a byte order mark, then each character followed by a zero byte.
std::string utf16(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// A UTF-16 file cut off in the middle of a character.
std::string withoutLastByte(std::string bytes) {
    // Leaves an odd number of bytes, so the last UTF-16 unit is half there.
    bytes.pop_back();
    return bytes;
}

const std::string v4 = "REGEDIT4\r\n\r\n";
const std::string v5 = "Windows Registry Editor Version 5.00\r\n\r\n";
using namespace std::string_literals;

// Strings end with a zero byte, so their expected data ends with \0. The dword 00000102 is stored
// low byte first. The same name written in either case is one value, and the later one wins.
// Creating a deep key creates its parents, while deleting a key under a missing parent creates
// none. A SOFTWARE key line wrong only in the 32-bit view is allowed once WOW6432Node is named,
// even when it is named later.
INSTANTIATE_TEST_SUITE_P(
    Table, GoodExports,
    testing::Values(
        GoodCase{"string with escapes",
                 v4 + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"V\"=\"c:\\\\x \\\"q\\\"\"\n", "v",
                 "c:\\x \"q\"\0"s},
        GoodCase{"default value, short root", v4 + "[HKLM\\Software\\A]\r\n@=\"d\"\r\n", "",
                 "d\0"s},
        GoodCase{"dword", v4 + "[HKLM\\SOFTWARE\\A]\n\"N\"=dword:00000102\n", "n", "\x02\x01\0\0"s},
        GoodCase{"binary over continuation lines",
                 v4 + "[HKLM\\SOFTWARE\\A]\n\"B\"=hex:41,42,\\\n  43,\\\n  44\n", "b", "ABCD"},
        GoodCase{"a name holding =hex, its data over continuation lines",
                 v4 + "[HKLM\\SOFTWARE\\A]\n\"x=hex\\\"y\"=hex:41,\\\n  42\n", "x=hex\"y", "AB"},
        GoodCase{"hex(2) in a version 5 export is UTF-16",
                 v5 + "[HKLM\\SOFTWARE\\A]\n\"P\"=hex(2):25,00,50,00,25,00,00,00\n", "p", "%P%\0"s},
        GoodCase{"hex(2) in REGEDIT4 is 8-bit",
                 v4 + "[HKLM\\SOFTWARE\\A]\n\"P\"=hex(2):25,50,25,00\n", "p", "%P%\0"s},
        GoodCase{"8-bit bytes pass through", v4 + "[HKLM\\SOFTWARE\\A]\n\"V\"=\"\xE9\xFF\"\n", "v",
                 "\xE9\xFF\0"s},
        GoodCase{"UTF-16 export",
                 utf16(v5 + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n\"V\"=\"ok\"\r\n"), "v", "ok\0"s},
        GoodCase{"UTF-16 characters outside the code page",
                 utf16(v5 + "[HKLM\\SOFTWARE\\A]\r\n\"V\"=\"") +
                     "\xAC\x20\xE9\x00\x3A\x04\"\x00\r\x00\n\x00"s,
                 "v", "\x80\xE9?\0"s},
        GoodCase{"UTF-16 surrogates, paired and alone, and the code page's undefined bytes",
                 utf16(v5 + "[HKLM\\SOFTWARE\\A]\r\n\"V\"=\"") +
                     "\x3D\xD8\x00\xDE\x00\xDC\x3D\xD8\x81\x00\x9D\x00\"\x00\r\x00\n\x00"s,
                 "v", "???\x81\x9D\0"s},
        GoodCase{"later value wins, comments skipped",
                 v4 + "; note\n[HKLM\\SOFTWARE\\A]\n\"V\"=\"1\"\n\n\"v\"=\"2\"\n", "v", "2\0"s},
        GoodCase{"value deleted", v4 + "[HKLM\\SOFTWARE\\A]\n\"V\"=\"1\"\n\"V\"=-\n", "v",
                 "<no value>"},
        GoodCase{"key deleted", v4 + "[HKLM\\SOFTWARE\\A]\n\"V\"=\"1\"\n[-HKLM\\SOFTWARE\\A]\n",
                 "v", "<no key>"},
        GoodCase{"parents exist", v4 + "[HKLM\\SOFTWARE\\A\\B\\C]\n", "x", "<no value>"},
        GoodCase{"deleting under a missing parent makes no key", v4 + "[-HKLM\\SOFTWARE\\A\\B]\n",
                 "x", "<no key>"},
        // A 64-bit-view export leaves out its SOFTWARE keys outside WOW6432Node, whatever
        // they are, and the line that tells the view may come after them.
        GoodCase{"a key line wrong in the 32-bit view only, WOW6432Node named after it",
                 v4 + "[HKLM\\SOFTWARE\\\\x]\n[HKLM\\SOFTWARE\\A]\n\"V\"=\"64\"\n"
                      "[HKLM\\SOFTWARE\\WOW6432Node\\A]\n\"W\"=\"32\"\n",
                 "w", "32\0"s},
        GoodCase{"64-bit keys left out after WOW6432Node is named",
                 v4 + "[HKLM\\SOFTWARE\\WOW6432Node\\A]\n\"V\"=\"32\"\n[HKLM\\SOFTWARE\\A]\n"
                      "\"V\"=\"64\"\n[-HKLM\\SOFTWARE\\A]\n",
                 "v", "32\0"s},
        GoodCase{"a deletion in the 64-bit view, before WOW6432Node is named",
                 v4 + "[HKLM\\SOFTWARE\\A]\n\"V\"=\"64\"\n[-HKLM\\SOFTWARE]\n"
                      "[HKLM\\SOFTWARE\\WOW6432Node\\A]\n",
                 "v", "<no value>"}),
    fixture::CaseName());

// Key lines one after another that start alike: only whole names before a backslash are the
// same keys, whatever follows them and however their letters are written.
TEST(ExportKeyLines, ThatStartAlikeNameTheirOwnKeys) {
    // The first line closes at its last bracket, so its key is named "b]c". The line ending in two
    // backslashes adds no key and puts W in b, and the lower-case line puts d in b as well.
    RegistryRoots roots;
    ExportError error;
    ASSERT_TRUE(platform::parseRegistryExport(v4 + "[HKLM\\SOFTWARE\\A\\B]C]\n\"V\"=\"1\"\n"
                                                   "[HKLM\\SOFTWARE\\A\\B]\n\"V\"=\"2\"\n"
                                                   "[HKLM\\SOFTWARE\\A\\BC]\n\"V\"=\"3\"\n"
                                                   "[HKLM\\software\\a\\b\\D]\n\"V\"=\"4\"\n"
                                                   "[HKLM\\SOFTWARE\\A\\B\\\\]\n\"W\"=\"5\"\n",
                                              roots, error))
        << error.line << ": " << error.what;
    const RegistryKey* a = find(roots, "HKEY_LOCAL_MACHINE", {"software", "a"});
    ASSERT_NE(a, nullptr);
    // Three subkeys: b]c, b and bc; d lies under b.
    EXPECT_EQ(a->subkeys.size(), 3u);
    EXPECT_EQ(valueOf(find(roots, "HKEY_LOCAL_MACHINE", {"software", "a", "b]c"}), "v"), "1\0"s);
    EXPECT_EQ(valueOf(find(roots, "HKEY_LOCAL_MACHINE", {"software", "a", "b"}), "v"), "2\0"s);
    EXPECT_EQ(valueOf(find(roots, "HKEY_LOCAL_MACHINE", {"software", "a", "b"}), "w"), "5\0"s);
    EXPECT_EQ(valueOf(find(roots, "HKEY_LOCAL_MACHINE", {"software", "a", "bc"}), "v"), "3\0"s);
    EXPECT_EQ(valueOf(find(roots, "HKEY_LOCAL_MACHINE", {"software", "a", "b", "d"}), "v"), "4\0"s);
}

struct BadCase {
    const char* what;
    std::string text;
    int line;
};

void PrintTo(const BadCase& c, std::ostream* out) {
    *out << c.what;
}

class BadExports : public testing::TestWithParam<BadCase> {};

TEST_P(BadExports, NameTheLine) {
    RegistryRoots roots;
    ExportError error;
    EXPECT_FALSE(platform::parseRegistryExport(GetParam().text, roots, error));
    EXPECT_EQ(error.line, GetParam().line);
    // Every error carries a reason as well as its line.
    EXPECT_FALSE(error.what.empty());
}

TEST_P(BadExports, NameTheSameLineInBlocksOfAnySize) {
    for (std::size_t block : blockSizes) {
        RegistryRoots roots;
        ExportError error;
        EXPECT_FALSE(platform::parseRegistryExport(GetParam().text, roots, error, block));
        EXPECT_EQ(error.line, GetParam().line) << block;
        EXPECT_FALSE(error.what.empty()) << block;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadExports,
    testing::Values(BadCase{"empty file", "", 0}, BadCase{"no header", "[HKLM\\A]\n", 1},
                    BadCase{"unknown root", v4 + "[HKEY_NOWHERE\\A]\n", 3},
                    BadCase{"unclosed key", v4 + "[HKLM\\A\n", 3},
                    BadCase{"empty key", v4 + "[]\n", 3},
                    BadCase{"deleting nothing", v4 + "[-]\n", 3},
                    BadCase{"value before any key", v4 + "\"V\"=\"1\"\n", 3},
                    BadCase{"unknown escape", v4 + "[HKLM\\A]\n\"V\"=\"a\\nb\"\n", 4},
                    BadCase{"unclosed string", v4 + "[HKLM\\A]\n\"V\"=\"abc\n", 4},
                    BadCase{"text after string", v4 + "[HKLM\\A]\n\"V\"=\"a\" x\n", 4},
                    BadCase{"bad dword", v4 + "[HKLM\\A]\n\"V\"=dword:123456789\n", 4},
                    BadCase{"bad hex byte", v4 + "[HKLM\\A]\n\"V\"=hex:4g\n", 4},
                    BadCase{"unknown data", v4 + "[HKLM\\A]\n\"V\"=word:1\n", 4},
                    BadCase{"missing =", v4 + "[HKLM\\A]\n\"V\" \"1\"\n", 4},
                    BadCase{"stray text", v4 + "[HKLM\\A]\nV=1\n", 4},
                    BadCase{"continuation at end", v4 + "[HKLM\\A]\n\"V\"=hex:41,\\\n", 4},
                    BadCase{"quote in a continuation ends it",
                            v4 + "[HKLM\\A]\n\"x=hex:41,\\\ny\"=hex:41,\\\n  42\n", 4},
                    BadCase{"line after continuations",
                            v4 + "[HKLM\\A]\n\"V\"=hex:41,\\\n  42,\\\n  43\nV=1\n", 7},
                    BadCase{"odd UTF-16 data", v5 + "[HKLM\\A]\n\"V\"=hex(1):41\n", 4},
                    BadCase{"UTF-16 export with an unclosed string",
                            utf16(v5 + "[HKLM\\A]\r\n\"V\"=\"a\r\n[HKLM\\B]\r\n"), 4},
                    BadCase{"UTF-16 export cut off inside a continued value",
                            withoutLastByte(utf16(v5 + "[HKLM\\A]\r\n\"V\"=hex:41,\\\r\n")), 4},
                    BadCase{"a key line wrong in the 32-bit view, no WOW6432Node",
                            v4 + "[HKLM\\SOFTWARE\\\\x]\n[HKLM\\SOFTWARE\\A]\nstray\n", 3},
                    BadCase{"a line wrong in both views after one wrong in the 32-bit view",
                            v4 + "[HKLM\\SOFTWARE\\\\x]\nstray\n[HKLM\\SOFTWARE\\WOW6432Node]\n",
                            4},
                    BadCase{"a deletion wrong in the 32-bit view only, no WOW6432Node",
                            v4 + "[HKLM\\SOFTWARE\\A]\n[-HKLM\\SOFTWARE\\A\\\\x]\n", 4},
                    BadCase{"zeros after the header", v4 + std::string(3000, '\0'), 3},
                    BadCase{"not a header at the first bytes", std::string(3000, '\0'), 1}),
    fixture::CaseName());

// Exports that no Windows registry could hold are refused, whatever else they hold.
struct LimitCase {
    const char* what;
    std::string text;
    bool accepted;
};

void PrintTo(const LimitCase& c, std::ostream* out) {
    *out << c.what;
}

// Appends `levels` names after the root, so keyOfDepth(512) nests 512 keys under HKLM. Another
// prefix gives a deletion line instead.
std::string keyOfDepth(std::size_t levels, const char* prefix = "[HKLM") {
    std::string line = prefix;
    for (std::size_t i = 0; i < levels; ++i)
        line += "\\k";
    return v4 + line + "]\n";
}

// A single key name of `length` characters directly under HKLM.
std::string keyNamed(std::size_t length) {
    return v4 + "[HKLM\\" + std::string(length, 'k') + "]\n";
}

std::string valueNamed(std::size_t length) {
    return v4 + "[HKLM\\A]\n\"" + std::string(length, 'v') + "\"=\"1\"\n";
}

class Limits : public testing::TestWithParam<LimitCase> {};

TEST_P(Limits, HoldAtTheBoundaryAndRefuseOnePast) {
    RegistryRoots roots;
    ExportError error;
    EXPECT_EQ(platform::parseRegistryExport(GetParam().text, roots, error), GetParam().accepted)
        << error.what;
    if (!GetParam().accepted) { // on the last line, the one past the limit
        // Each text ends with a line feed and has the limit on its last line, so the count of line
        // feeds is that line: 3 for a key line after the header, 4 for a value line.
        EXPECT_EQ(error.line, std::count(GetParam().text.begin(), GetParam().text.end(), '\n'));
    }
}

// The key depth limit holds for deletions too. A depth of 200000 is refused like 513 is, and each
// length limit is tested at its boundary and one past it.
INSTANTIATE_TEST_SUITE_P(
    Table, Limits,
    testing::Values(LimitCase{"512 levels", keyOfDepth(512), true},
                    LimitCase{"513 levels", keyOfDepth(513), false},
                    LimitCase{"deleting 513 levels", keyOfDepth(513, "[-HKLM"), false},
                    LimitCase{"200000 levels", keyOfDepth(200000), false},
                    LimitCase{"key name of 255", keyNamed(255), true},
                    LimitCase{"key name of 256", keyNamed(256), false},
                    LimitCase{"value name of 16383", valueNamed(16383), true},
                    LimitCase{"value name of 16384", valueNamed(16384), false}),
    fixture::CaseName());

} // namespace
