#include "platform/windows-path.h"

#include "platform/ascii.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace platform {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool sameIgnoringCase(std::string_view a, const char* b) {
    std::string_view other(b);
    if (a.size() != other.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(other[i]))
            return false;
    return true;
}

// The entry of `directory` that Windows would take for `name`.
std::string findEntry(const std::string& directory, std::string_view name) {
    std::string exact = directory + std::string(name);
    struct stat status;
    if (lstat(exact.c_str(), &status) == 0 || name == "." || name == "..")
        return std::string(name);
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (!dir)
        return std::string(name);
    std::string found(name);
    while (dirent* entry = readdir(dir)) {
        if (sameIgnoringCase(name, entry->d_name)) {
            found = entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

// The components of `path` as Windows resolves them, by name alone before any look-up:
// empty ones and "." go, and ".." takes the one before it away. Above a drive's root there
// is nothing, so a path on a drive never leaves it; a relative path may go up from the
// current directory.
std::vector<std::string_view> resolvedComponents(std::string_view path, bool onDrive) {
    std::vector<std::string_view> components;
    while (!path.empty()) {
        std::size_t end = 0;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        auto name = path.substr(0, end);
        path.remove_prefix(end < path.size() ? end + 1 : end);
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            if (!components.empty() && components.back() != "..") {
                components.pop_back();
                continue;
            }
            if (onDrive)
                continue;
        }
        components.push_back(name);
    }
    return components;
}

} // namespace

std::optional<std::string> mapWindowsPath(std::string_view path, const std::string& drivesRoot) {
    if (path.find_first_of("*?") != std::string_view::npos)
        return std::nullopt;
    std::string root;
    char drive = 0;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
        drive = static_cast<char>(path[0] | 0x20);
        path.remove_prefix(2);
    } else if ((!path.empty() && isSeparator(path.front())) || !drivesRoot.empty()) {
        // In a drive tree the current directory is the root of drive c, as after cd /d C:\,
        // so that a relative path never leads out of the tree.
        drive = 'c';
    }
    auto components = resolvedComponents(path, drive != 0);
    const std::string driveFolder(1, drive);
    if (drive != 0) {
        root = drivesRoot.empty() ? "/" : drivesRoot + "/";
        // The drive's folder is found like any other name: d or D.
        if (!drivesRoot.empty())
            components.insert(components.begin(), driveFolder);
    }
    auto map = [&](bool findCase) {
        std::string mapped = root;
        for (auto name : components) {
            mapped += findCase ? findEntry(mapped, name) : std::string(name);
            mapped += '/';
        }
        if (mapped.size() > 1 && mapped.back() == '/')
            mapped.pop_back();
        return mapped.empty() ? std::string(".") : mapped;
    };
    // A path that exists as written is what each folder's look-up would find, at the cost
    // of one query instead of one a folder.
    std::string exact = map(false);
    struct stat status;
    if (lstat(exact.c_str(), &status) == 0)
        return exact;
    return map(true);
}

} // namespace platform
