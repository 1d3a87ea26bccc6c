// How the POSIX backend finds a Windows path (D:\Marrowind\lib) in the POSIX file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Maps `path` below `drivesRoot`, which holds one directory per drive letter (either case)
// (d/Marrowind/lib); an empty `drivesRoot` maps every drive onto "/". A path with a
// backslash first and no drive is on drive c; one with neither is relative to the current
// directory, which in a drive tree is the root of drive c, and elsewhere the process's. Each
// component is found as Windows finds it: the exact name first, else one that differs only
// in ASCII case. Nothing for a path with a wildcard, which never names a file.
std::optional<std::string> mapWindowsPath(std::string_view path, const std::string& drivesRoot);

} // namespace platform
