// The registry of the POSIX backend: a tree read from a file in the format that the
// Windows registry editor exports (REGEDIT4 or version 5.00, 8-bit or UTF-16LE).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::uint32_t typeString = 1;
inline constexpr std::uint32_t typeDword = 4;

struct RegistryValue {
    std::uint32_t type = 0;
    std::string data; // raw bytes as RegQueryValueExA would return them
    // A character of the text had no Windows-1252 byte and stands as ? in `data`.
    bool lost = false;
};

// Names are stored lower-cased (ASCII only): Windows compares them without regard to case.
struct RegistryKey {
    std::map<std::string, RegistryValue> values;
    std::map<std::string, std::unique_ptr<RegistryKey>> subkeys;
};

// One tree per predefined root, keyed by its long name ("HKEY_LOCAL_MACHINE").
using RegistryRoots = std::map<std::string, RegistryKey>;

struct ExportError {
    int line = 0; // 0 when the whole file is at fault
    std::string what;
};

// Reads an export into `roots`, adding to what they hold (deletions remove). Strings come
// out in the Windows-1252 code page, as the `A` registry functions give them. An export that
// names HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node, one taken in the 64-bit view, is read as a
// 32-bit program sees it: its keys under WOW6432Node are read as the same keys under SOFTWARE,
// and its other keys under SOFTWARE are left out.
bool parseRegistryExport(std::string_view bytes, RegistryRoots& roots, ExportError& error);

} // namespace platform
