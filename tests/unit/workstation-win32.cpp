/*
 * Gives each test its workstation on Windows itself, in the system's drive c and registry. `setUp`
 * writes the parsed export into the registry, noting each key it made and each value it set in a
 * key that was there before. `tearDown` takes these away in reverse, restores the environment and
 * deletes the top-level folders that the file helpers noted. The file helpers use the Windows
 * paths directly; `noteFolder` is what lets `files` and `tearDown` find what a test wrote.
 */
#include "platform/ascii.h"
#include "platform/platform.h"
#include "platform/registry-export.h"
#include "platform/windows.h"
#include "workstation.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <utility>
#include <vector>

namespace workstation {

namespace {

namespace fs = std::filesystem;

// The folders at the top of drive c that the test made.
std::set<std::string> folders;
// Each variable's value from before the test changed it, or nullopt where it was unset.
std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment;

// A key by its root and its path below that root.
struct MadeKey {
    HKEY root;
    std::string path;
};
// Keys made, parents first, and values set in keys that were there already.
std::vector<MadeKey> madeKeys;
// Values written into keys that already existed, which are deleted one by one because their keys
// stay.
std::vector<std::pair<MadeKey, std::string>> setValues;

// Where the products record themselves: the 32-bit view of HKEY_LOCAL_MACHINE.
REGSAM view(HKEY root) {
    // Only HKEY_LOCAL_MACHINE is redirected; HKEY_CURRENT_USER is opened as it is.
    return root == HKEY_LOCAL_MACHINE ? KEY_WOW64_32KEY : 0;
}

// Creates or opens the key, writes its values, then recurses into subkeys, so a parent is recorded
// before its children.
void writeKey(HKEY root, const std::string& path, const platform::RegistryKey& key) {
    HKEY handle;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view(root),
                              nullptr, &handle, &disposition),
              ERROR_SUCCESS)
        << path;
    bool made = disposition == REG_CREATED_NEW_KEY;
    if (made)
        madeKeys.push_back({root, path});
    for (const auto& [name, value] : key.values) {
        RegSetValueExA(handle, name.c_str(), 0, value.type,
                       reinterpret_cast<const BYTE*>(value.data.data()),
                       static_cast<DWORD>(value.data.size()));
        // A value in a new key goes with its key and needs no record of its own.
        if (!made)
            setValues.push_back({{root, path}, name});
    }
    RegCloseKey(handle);
    for (const auto& [name, subkey] : key.subkeys)
        writeKey(root, path + "\\" + name, *subkey);
}

void writeRegistry(const std::string& exportText) {
    platform::RegistryRoots roots;
    platform::ExportError error;
    ASSERT_TRUE(platform::parseRegistryExport(exportText, roots, error)) << error.what;
    for (const auto& [rootName, key] : roots) {
        // Any root other than HKEY_LOCAL_MACHINE is written under HKEY_CURRENT_USER.
        HKEY root = rootName == "HKEY_LOCAL_MACHINE" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        for (const auto& [name, subkey] : key.subkeys)
            writeKey(root, name, *subkey);
    }
}

void removeRegistry() {
    // Values go first, while their keys still exist.
    for (const auto& [key, name] : setValues) {
        HKEY handle;
        if (RegOpenKeyExA(key.root, key.path.c_str(), 0, KEY_SET_VALUE | view(key.root), &handle) ==
            ERROR_SUCCESS) {
            RegDeleteValueA(handle, name.c_str());
            RegCloseKey(handle);
        }
    }
    setValues.clear();
    // In reverse, children are deleted before parents; RegDeleteKeyExA does not delete a key that
    // still has subkeys.
    for (auto key = madeKeys.rbegin(); key != madeKeys.rend(); ++key)
        RegDeleteKeyExA(key->root, key->path.c_str(), view(key->root), 0);
    madeKeys.clear();
}

fs::path noteFolder(const std::string& path) {
    // The search starts after "C:\", so "C:\\Tollan\\bin\\x.ini" notes "C:\\Tollan".
    auto end = path.find('\\', 3);
    folders.insert(path.substr(0, end));
    return fs::path(path);
}

} // namespace

// Starting reads the system registry, so none of its calls read an export file.
const int startCalls = 0; // the registry is the system's

void setUp(const std::string& exportText) {
    writeRegistry(exportText);
    std::string error;
    ASSERT_TRUE(platform::start(error)) << error;
}

void tearDown() {
    for (auto saved = savedEnvironment.rbegin(); saved != savedEnvironment.rend(); ++saved)
        _putenv_s(saved->first.c_str(), saved->second ? saved->second->c_str() : "");
    savedEnvironment.clear();
    removeRegistry();
    // Removes each top-level folder that writeFile or makeFolder noted, with everything in it.
    for (const std::string& folder : folders)
        fs::remove_all(folder);
    folders.clear();
}

void writeFile(const std::string& path, const std::string& bytes) {
    auto file = noteFolder(path);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void resizeFile(const std::string& path, std::uintmax_t size) {
    fs::resize_file(path, size);
}

void removeFile(const std::string& path) {
    fs::remove(path);
}

void makeFolder(const std::string& path) {
    fs::create_directories(noteFolder(path));
}

std::set<std::string> files() {
    std::set<std::string> found;
    for (const std::string& folder : folders)
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (!entry.is_directory())
                found.insert(lowerAscii(entry.path().string()));
    return found;
}

void setEnvironment(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before _putenv_s, which may change what getenv returned.
    savedEnvironment.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    _putenv_s(name.c_str(), value.c_str());
}

} // namespace workstation
