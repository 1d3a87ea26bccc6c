// The calls by which the program reaches its system: files, the registry, the environment and
// standard output. Each backend has a table of its own (nativeCalls) and every such call goes
// through the table in force, so that a test can put a table of its own in front, one that
// passes each call on or fails it, as SQLite's test VFS wraps a real one. Paths are as the
// system names them. Each call returns 0 or a Windows error code, but for those that only
// tidy up (remove) or only tell (writeConsole, and the services at the end).
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

inline constexpr long errorSharingViolation = 32; // a file that another process holds
inline constexpr long errorFileExists = 80;
inline constexpr long errorEnvironmentNotFound = 203; // ERROR_ENVVAR_NOT_FOUND
inline constexpr long errorBadFileType = 222;         // a device, a pipe: no file on a disk
inline constexpr long errorFileTooLarge = 223;
inline constexpr long errorIoDevice = 1117;

using FileHandle = std::intptr_t; // a descriptor, or a Windows HANDLE
inline constexpr FileHandle noFile = -1;

// Reading and writing open only a file on a disk, and never wait: a directory is refused
// (errorAccessDenied), and so is a device, a pipe or a device name (errorBadFileType).
enum class OpenMode {
    read,      // an existing file
    write,     // an existing file
    createNew, // a file that must not exist yet
};

struct FileStatus {
    bool regular = false; // a plain file: no directory, no device
    bool directory = false;
    bool link = false; // a symbolic link or another reparse point, as linkStatus finds it
    bool readOnly = false;
    std::uint64_t size = 0;
    std::uint64_t writeTime = 0;  // in the system's own unit
    std::uint32_t attributes = 0; // the system's own: permission bits, or Windows attributes
};

struct SystemCalls {
    long (*status)(const char* path, FileStatus* status);
    // The status of `path` itself: a link is not followed, and sets `link`.
    long (*linkStatus)(const char* path, FileStatus* status);
    // 0 when the C runtime's status query on the path succeeds.
    long (*exists)(const char* path);
    long (*open)(const char* path, OpenMode mode, FileHandle* file);
    // A read that returns 0 and *got == 0 is at the end of the file.
    long (*read)(FileHandle file, char* data, std::size_t size, std::size_t* got);
    // A write that puts no byte fails (errorIoDevice), on every system: a caller that tried
    // again would never end.
    long (*write)(FileHandle file, const char* data, std::size_t size, std::size_t* put);
    long (*flush)(FileHandle file);
    long (*close)(FileHandle file);
    long (*setAttributes)(const char* path, std::uint32_t attributes);
    // Moves `from` to `to`, which must not exist: an existing `to` makes the move fail.
    long (*move)(const char* from, const char* to);
    // Puts `from` in the place of the existing `to`, keeping what the system can of `to`'s
    // identity: its owner and group on POSIX; on Windows its access control list, owner,
    // attributes, streams and creation time (Wine keeps none of them). On the way the old file
    // may stand under `backup`, an existing file that is overwritten: a failure can leave it
    // there, with `to` missing.
    long (*replace)(const char* from, const char* to, const char* backup);
    // The system's own copy over an existing `to`; null where the system has none.
    long (*copy)(const char* from, const char* to);
    // Removes a file that the backend made; read-only or not.
    void (*remove)(const char* path);
    // Takes, without waiting, the lock that keeps every other run of the checker from
    // repairing `target` or putting back what a repair of it left: 0, or errorSharingViolation
    // while another process holds it. Closing the handle (close) releases it, as the end of
    // the process does, and leaves nothing on disk that a later run would meet.
    long (*lock)(const char* target, FileHandle* lock);
    long (*openKey)(RootKey root, const char* path, KeyHandle* key);
    long (*queryValue)(KeyHandle key, const char* name, unsigned char* data, std::uint32_t* size);
    long (*closeKey)(KeyHandle key);
    // The value as the registry holds it: its type, and its data with strings in UTF-16LE (the
    // POSIX backend widens its Windows-1252 text, a character it lost as U+FFFD).
    long (*queryStored)(KeyHandle key, const char* name, std::uint32_t* type, std::string* data);
    // Creates a folder in an existing one.
    long (*makeFolder)(const char* path);
    // Moves the folder `from` to `to`, which must be missing or an empty folder.
    long (*moveFolder)(const char* from, const char* to);
    // Removes an empty folder that the backend made.
    void (*removeFolder)(const char* path);
    // The process environment's value of `name`, looked up without regard to ASCII case: 0,
    // or errorEnvironmentNotFound. A character that the system's code page lacks is given as
    // ?, never as a look-alike (l for ł, as Windows' own conversion would), and sets `*lost`.
    long (*environmentValue)(const char* name, std::string* value, bool* lost);
    // `text` with each %NAME% whose NAME is set replaced by its value, as Windows expands it,
    // in full: 0, or the system's error. Characters as environmentValue gives them.
    long (*expandEnvironment)(const char* text, std::string* expanded, bool* lost);
    // Standard output when it is a console window (platform.h, writeConsole).
    ConsoleWrite (*writeConsole)(std::string_view text, bool utf8);
    // Standard output as a stream of bytes, through the C runtime's buffer, and its flush.
    long (*writeOutput)(const char* data, std::size_t size);
    long (*flushOutput)();
    // The services that touch no file, here too so that a table in front sees every call.
    // Makes the backend ready for a run (platform.h, start).
    bool (*start)(std::string& error);
    // The time now, in seconds since 1970 (UTC).
    std::time_t (*clock)();
    void (*sleep)(unsigned milliseconds);
    // platform.h, computerName and systemMessage.
    std::string (*computerName)();
    std::string (*message)(long code);
};

// The backend's table, which calls its system.
const SystemCalls& nativeCalls();
// The table in force: the native one unless another was put in front.
const SystemCalls& systemCalls();
// Puts `calls` in front of the native table; null takes it away again.
void useSystemCalls(const SystemCalls* calls);

// Owns an open handle, a file or a registry key, and closes it when it goes out of scope, so
// that no path, a throwing allocation included, leaves it open. One whose closing must succeed
// is closed by close(). `Kind` names the handle, the value for none, and its open and close.
template <class Kind> class Owned {
  public:
    using Handle = typename Kind::Handle;

    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, Kind::none)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, Kind::none);
        }
        return *this;
    }
    ~Owned() { close(); }

    // Opens what `where` names in place of whatever was held; 0 or the error.
    template <class... Where> long open(Where... where) {
        close();
        Handle handle = Kind::none;
        long code = Kind::open(where..., &handle);
        if (code == 0)
            handle_ = handle;
        return code;
    }
    Handle get() const { return handle_; }
    long close() {
        if (handle_ == Kind::none)
            return 0;
        Handle handle = handle_;
        handle_ = Kind::none;
        return Kind::close(handle);
    }

  private:
    Handle handle_ = Kind::none;
};

struct FileKind {
    using Handle = FileHandle;
    static constexpr FileHandle none = noFile;
    static long open(const char* path, OpenMode mode, FileHandle* file) {
        return systemCalls().open(path, mode, file);
    }
    static long close(FileHandle file) { return systemCalls().close(file); }
};

struct KeyKind {
    using Handle = KeyHandle;
    static constexpr KeyHandle none = nullptr;
    static long open(RootKey root, const char* path, KeyHandle* key) {
        return systemCalls().openKey(root, path, key);
    }
    static long close(KeyHandle key) { return systemCalls().closeKey(key); }
};

using OwnedFile = Owned<FileKind>;
using OwnedKey = Owned<KeyKind>;

// Hands the pieces of `file` to `take` up to its end; 0, or the error of the read that failed,
// or errorFileTooLarge, before the piece that goes beyond `limit` bytes in all.
template <class Take> long readPieces(FileHandle file, Take&& take, std::uint64_t limit = noLimit) {
    char piece[65536];
    for (std::uint64_t total = 0;;) {
        std::size_t got = 0;
        if (long code = systemCalls().read(file, piece, sizeof piece, &got))
            return code;
        if (got == 0)
            return 0;
        if ((total += got) > limit)
            return errorFileTooLarge;
        take(std::string_view(piece, got));
    }
}

// Writes all of `data` to `file`; 0, or the error of the write that failed (errorIoDevice for
// one that put no byte).
long writeAll(FileHandle file, std::string_view data);

// Reads the file at `path` (as the system names it) from its start to its end, as readFile
// does (platform.h).
bool readWholeFile(const char* path, std::uint64_t limit,
                   const std::function<void(std::string_view)>& take, FileVersion* version);

// True when Windows takes `path` for a device, not a file: a path in the device namespace
// (\\.\ or \\?\ but for a drive or UNC path after it), or one whose last part is a device's
// name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$, CONOUT$), whatever follows a
// dot, a colon or blanks after it.
bool isDeviceName(std::string_view path);

// True when `path` is on the workstation's own drives as far as its form tells, whatever its
// folders hold: no network path (\\server\share, which reaches a remote or, as
// \\localhost\pipe\name, a local pipe), nothing in the device namespaces (\\.\, \\?\,
// \??\), and no part of it a device's name (isDeviceName). A drive letter, a path from the root
// of the current drive and a relative one pass. The checks' paths reach the system only when
// they pass: on Windows even a query of a path's attributes connects to a pipe or a share.
bool onLocalDrive(std::string_view path);

// replaceFile, recoverFile and copyNewFile (platform.h) for paths as the system names them.
ReplaceResult replaceSystemFile(const std::string& path, std::string_view content,
                                const FileVersion* read, long* error);
Recovery recoverSystemFile(const std::string& path, bool fix, bool backups);
bool copyNewSystemFile(const std::string& from, const std::string& to);
// The name of the checker's own file beside `target`: `role` 'n' for the new text of a
// replacement or a copy, 'b' for the old text on its way out, 'm' for the record that proves
// the old text under 'b' the checker's own, 'l' for the lock (on Windows).
std::string ownName(const std::string& target, char role);
// The attributes (FileStatus) of a file written anew in place of one that has `old`: those
// that can be set, and writable. Each backend has its own.
std::uint32_t rewrittenAttributes(std::uint32_t old);

} // namespace platform
