// A table of system calls (platform/system.h) that goes in front of the one in force and notes
// what the checks ask of the system: each file or folder found, each file read, each registry
// key opened and value asked for, each environment variable read. Every call that would change
// something is refused without being passed on, so that a run recorded changes nothing, repairs
// included: a repair tried shows what it would read, and fails.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// A path as the system names it (a Windows path, or on POSIX one below the drive tree).
struct PathSeen {
    bool content = false; // read or opened, or its size and attributes taken: its bytes count
    bool found = false;   // found by the checks; else only the folder of a file that a
                          // repair would have created, which counts where it exists
};

struct RecordedKey {
    RootKey root;
    std::string path;                          // as first asked for
    std::map<std::string, std::string> values; // by lower-cased name: the name asked for
};

struct EnvironmentRead {
    std::string name; // as first read
    std::string value;
    bool lost = false; // it held characters that the code page lacks
};

struct Recording {
    std::map<std::string, PathSeen> paths;
    // By root and lower-cased path without a trailing backslash.
    std::map<std::pair<RootKey, std::string>, RecordedKey> keys;
    // By lower-cased name: only those set.
    std::map<std::string, EnvironmentRead> environment;
};

// Puts the recording table in front of the table in force, noting into `into`, until
// stopRecording puts that table back.
void startRecording(Recording& into);
void stopRecording();

// Notes an environment variable that the checks read, `value` null when it is not set, and
// the variables that expanding its value reads. Nothing while no recording runs.
void noteEnvironmentRead(const char* name, const char* value, bool lost);

// The Windows path that the system's `path` stands for ("C:\Tollan\bin"): on Windows a relative
// one made whole from the current folder; on POSIX, for a path below the drive tree, the drive
// letter of the folder it is in. Nothing for one outside.
std::optional<std::string> windowsPathOf(const std::string& path);
// The separator of the system's paths.
extern const char folderSeparator;
// The attributes (FileStatus) that a copy keeps of a file's `attributes`: on POSIX its
// permission bits, but for set-user-ID, set-group-ID and sticky, which no copy of data needs; on
// Windows read-only, hidden, system, archive and not content indexed.
std::uint32_t keptAttributes(std::uint32_t attributes);
// True in `empty` when the folder `path` holds nothing; 0 or a Windows error code.
long folderIsEmpty(const char* path, bool* empty);

} // namespace platform
