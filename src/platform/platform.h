// The program's only door to the operating system. Two backends implement it:
// platform-win32.cpp calls the real Windows services, platform-posix.cpp stands in for
// them on other systems (registry from an export file, drives from a directory tree). Both
// reach files and the registry through the table of platform/system.h.
// Paths handed in are always Windows paths; texts are single-byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Windows error codes that the program and its tests name.
inline constexpr long errorFileNotFound = 2;
inline constexpr long errorPathNotFound = 3;
inline constexpr long errorAccessDenied = 5;
inline constexpr long errorBadPathName = 161;
inline constexpr long errorMoreData = 234;

enum class RootKey { localMachine, currentUser };

struct RegistryKey; // opaque; owned by the backend
using KeyHandle = RegistryKey*;

// Called first of all in main. On Windows a path on an empty removable drive or an
// unreachable disk would otherwise raise a system dialog, which stops an unattended run
// (a deployment tool, a scheduled task) until someone clicks it away.
void prepareProcess();

// Prepares the backend. On failure (an unreadable registry export, say) returns false and
// fills `error` with one line for standard error; the program must then stop.
bool start(std::string& error);

// Opens `path` under `root` for reading; returns 0 or a Windows error code.
long openKey(RootKey root, const char* path, KeyHandle* key);
// Copies the raw data of value `name` (null or empty: the default value) into `data`.
// `size` holds the buffer's size on entry and the data's size on success. Data that does
// not fit fails with errorMoreData and copies nothing. Returns 0 or a Windows error code.
long queryValue(KeyHandle key, const char* name, unsigned char* data, std::uint32_t* size);
long closeKey(KeyHandle key);
// False when the text of string value `name` of `key` holds a character that the system's
// code page lacks. queryValue then gives a stand-in for it (Windows a look-alike, l for ł;
// the POSIX backend ?), so that a path made of it names another file, or none.
bool valueHeldExactly(KeyHandle key, const char* name);

// The system's text for an error code, as the system gives it (line break included);
// empty when the system has none.
std::string systemMessage(long code);

// The workstation's environment value of `name` (the process environment, or on POSIX the
// file that PREREQ_ENVIRONMENT or PREREQ_BUNDLE gives), looked up without regard to ASCII case
// (an exact match first), into `value`: 0, or an error code (203 when it is not set).
//
// Here and in expandEnvironment, a character of a value that the system's code page lacks
// is given as ?, never as a look-alike (l for ł, as Windows' own conversion would), and
// sets `*lost`.
long environmentValue(const char* name, std::string* value, bool* lost);
// Replaces each %NAME% whose NAME is set, into `expanded`: 0, or an error code. Windows
// expands at most 32,766 characters, and gives what fits of a longer result.
long expandEnvironment(const char* text, std::string* expanded, bool* lost);

// True when a file-status query on the path succeeds (a file or a directory).
bool pathExists(const char* path);

// What tells one version of a file from the next: its size and the time of its last write.
struct FileVersion {
    std::uint64_t size = 0;
    std::uint64_t writeTime = 0;
    bool operator==(const FileVersion&) const = default;
};

// A size limit that is none.
inline constexpr std::uint64_t noLimit = ~std::uint64_t(0);

// Reads a file from its start to its end, handing each piece read to `take` in order, so
// that a large file is never held whole. False when it cannot be opened for reading
// (missing, a directory, a device or a pipe, no permission), a read fails part-way, or it
// holds more than `limit` bytes (then before the piece that goes beyond).
// `version`, when given, receives the version of the file that was read.
bool readFile(const char* path, std::uint64_t limit,
              const std::function<void(std::string_view)>& take, FileVersion* version = nullptr);

enum class ReplaceResult { replaced, cannotOpen, writeFailed, changed };
// Replaces the content of an existing file with `content`, all or nothing: the new content
// goes to a new file beside the old one, which takes the old one's place only when it is
// complete on disk. cannotOpen: the file could not be opened for writing (nothing was
// touched). writeFailed: something failed later; the old file is intact and no new file
// is left behind. changed: the file is no longer the version `read` (when given), which
// another program wrote after it was read; it is left as it is. `error`, when given,
// receives the system's error code of a failure. A file under the backup name that is not
// the checker's own is never overwritten: the replacement is then not made (writeFailed,
// with errorFileExists).
//
// The files that the checker makes beside a file it replaces or copies to have names of
// its own, which recoverFile knows. A replacement cut off at any instant (a kill) leaves
// the file under its name, old or new, or its old text under such a name beside a record
// that proves it the checker's own, which the next run with -f puts back.
ReplaceResult replaceFile(const char* path, const std::string& content,
                          const FileVersion* read = nullptr, long* error = nullptr);

// Keeps every other run of the checker from repairing a file, or putting back what a repair
// of it left, while it is held; the system releases it when the process ends. Two runs with
// -f at once: one repairs, the other writes nothing.
class RepairLock {
  public:
    RepairLock() = default;
    RepairLock(const RepairLock&) = delete;
    RepairLock& operator=(const RepairLock&) = delete;
    ~RepairLock();
    // Takes the lock for the file at `path`, without waiting: 0, or the error
    // (errorSharingViolation, system.h, while another run holds it).
    long take(const char* path);
    // The same for a path as the system names it.
    long takeSystem(const std::string& path);

  private:
    std::intptr_t handle_ = -1;
};

enum class Recovery {
    nothing,     // nothing of a repair that was cut off, or nothing to put right
    cleaned,     // the checker's own files beside the file removed
    restored,    // the old text put back under the file's name, which was missing
    notRestored, // that failed, and the old text is still beside it
    restorable,  // the file is missing, and its old text beside it: -f puts it back
    leftAlone,   // a file under the name of the checker's backup that no repair is known to
                 // have left (no proof, a link, not a plain file): never used nor moved
};
// What a replacement or a copy of `path` that was cut off left beside it. Without `fix`
// nothing on disk changes. With `fix`, for the holder of the RepairLock of `path`: the new
// text of a replacement or a copy that never stood under the name is removed, and, where
// `backups`, old text that a record proves a cut-off replacement of this program left is put
// back when the file is missing, or removed when it is there. Only the configuration is
// replaced, so only its repair passes `backups`.
Recovery recoverFile(const char* path, bool fix, bool backups);
// The name beside `path` under which a replacement that was cut off left its old text.
std::string backupName(const std::string& path);

// The system's words for an error code, on one line without its line end: why a file
// could not be written.
std::string failureText(long code);

// Copies `from` to `to` unless `to` exists, holding the RepairLock of `to`. Never creates
// directories; a copy that fails leaves no `to` behind. Returns true when the copy was made.
bool copyNewFile(const char* from, const char* to);

void sleepMilliseconds(unsigned milliseconds);
// The time now, in seconds since 1970 (UTC).
std::time_t timeNow();

enum class ConsoleWrite { notConsole, written, failed };
// Writes `text` (in the system's code page, or in UTF-8 when `utf8`; a line feed ends a line)
// when standard output is a console window, in UTF-16: the console shows bytes in its own
// code page (437, 850, 65001), not the one they are in. notConsole, having written nothing,
// when standard output is a file, a pipe or anything else, which takes the bytes unchanged.
ConsoleWrite writeConsole(std::string_view text, bool utf8);
// Writes `data` to standard output as a stream of bytes, through the C runtime's buffer; 0,
// or an error code.
long writeOutput(std::string_view data);
long flushOutput();

// The computer's name: COMPUTERNAME's on Windows; elsewhere the COMPUTERNAME of an environment
// file (PREREQ_ENVIRONMENT, PREREQ_BUNDLE) that has one, else the host name.
std::string computerName();
// `text`, in the system's code page (Windows-1252 here, the ANSI code page on Windows), in
// UTF-8. Every byte converts, a zero byte included.
std::string toUtf8(std::string_view text);

} // namespace platform
