// The POSIX stand-in for the Windows services: the registry comes from the export that
// PREREQ_REGISTRY names, drive letters map below PREREQ_DRIVES, the environment is the process's
// or the file PREREQ_ENVIRONMENT names (PREREQ_BUNDLE names a folder holding all three), and
// every answer is the one Windows would give.
#include "platform/ascii.h"
#include "platform/code-page.h"
#include "platform/name-hash.h"
#include "platform/platform.h"
#include "platform/recorder.h"
#include "platform/registry-export.h"
#include "platform/system.h"
#include "platform/windows-path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// The workstation's variables when they come from a file, by name and by lower-case name (the
// first in the file of those that differ only in case); otherwise the process environment is
// the workstation's. Indexed by a hash that no file can be made to collide, so that a large
// hostile file costs no more than its reading.
struct EnvironmentFile {
    std::unordered_map<std::string, std::string, NameHash> exact;
    std::unordered_map<std::string, const std::string*, NameHash> folded;
};

// The workstation that the backend stands in for, made anew by each start: its registry, its
// drive tree and its environment, all from what the PREREQ_ variables name.
struct Workstation {
    RegistryIndex registry;
    // The exports that the registry reads values from, kept open while it is in use.
    std::vector<int> exportFiles;
    std::string drivesRoot;
    // The drive tree's own path with every link resolved, which nothing is looked for outside
    // of.
    std::string realDrivesRoot;
    std::optional<EnvironmentFile> environmentFile;

    Workstation() = default;
    Workstation(const Workstation&) = delete;
    Workstation& operator=(const Workstation&) = delete;
    ~Workstation() {
        for (int file : exportFiles)
            ::close(file);
    }
};

std::unique_ptr<Workstation> workstation = std::make_unique<Workstation>();

// The largest export read: full exports of a workstation's HKEY_LOCAL_MACHINE reach a few
// hundred MB.
constexpr std::uint64_t exportCeiling = std::uint64_t(1) << 30;
// The largest environment file read: Windows holds a variable of up to 32,767 characters, and a
// workstation's whole environment is a few KB; this leaves room for 128 of the longest.
constexpr std::uint64_t environmentCeiling = std::uint64_t(4) << 20;

// `path` with every link resolved, as far as it exists, and the rest as written.
std::optional<std::string> resolvedPath(const std::string& path) {
    std::string head = path;
    std::string tail;
    for (;;) {
        if (char* real = ::realpath(head.c_str(), nullptr)) {
            std::string resolved = real + tail;
            std::free(real);
            return resolved;
        }
        auto cut = head.find_last_of('/');
        if (cut == std::string::npos || cut == 0)
            return std::nullopt;
        tail = head.substr(cut) + tail;
        head.resize(cut);
    }
}

// resolvedPath, or nothing for a path that leads out of the drive tree, by .. or by a link.
std::optional<std::string> beneathDrives(const std::string& path) {
    auto resolved = resolvedPath(path);
    if (resolved && (*resolved == workstation->realDrivesRoot ||
                     resolved->starts_with(workstation->realDrivesRoot + "/")))
        return resolved;
    return std::nullopt;
}

// The checks' paths reach this file system only through here: nothing for one that is not on
// the workstation's own drives, which a look-up alone would connect to on Windows.
std::optional<std::string> mappedPath(const char* path) {
    return onLocalDrive(path) ? mapWindowsPath(path, workstation->drivesRoot) : std::nullopt;
}

// The file that a Windows path names. In a drive tree it is found beneath the tree, links
// resolved: a repair writes to the file that a link leads to, and the link stays.
std::optional<std::string> hostPath(const char* path) {
    auto mapped = mappedPath(path);
    if (!mapped || workstation->drivesRoot.empty())
        return mapped;
    return beneathDrives(*mapped);
}

// The drive letter, in lower case, that two folders of the drive tree stand for (c and C); 0
// when none does.
char ambiguousDrive() {
    DIR* dir = ::opendir(workstation->drivesRoot.c_str());
    if (!dir)
        return 0;
    std::string seen;
    char found = 0;
    while (dirent* entry = ::readdir(dir)) {
        char letter = lowerAscii(entry->d_name[0]);
        if (entry->d_name[1] != '\0' || letter < 'a' || letter > 'z')
            continue;
        if (seen.find(letter) != std::string::npos)
            found = letter;
        seen += letter;
    }
    ::closedir(dir);
    return found;
}

// Makes ready the workstation's drive tree, when it has one (a bundle's may be missing: no
// files); false, with one line in `error`, when two of its folders stand for one drive.
bool prepareDrives(std::string& error) {
    workstation->realDrivesRoot.clear();
    if (workstation->drivesRoot.empty())
        return true;
    if (char twice = ambiguousDrive()) {
        char upper = static_cast<char>(twice - 'a' + 'A');
        error = "prereq: " + workstation->drivesRoot + " holds both " + std::string(1, twice) +
                " and " + std::string(1, upper) + ", which is ambiguous: one folder a drive";
        return false;
    }
    workstation->realDrivesRoot =
        resolvedPath(workstation->drivesRoot).value_or(workstation->drivesRoot);
    return true;
}

// Set in the codes of errors that Windows has no code for.
constexpr long customerCode = 1L << 29;

// The Windows error code for `error`; one without its own stands for itself, marked as no
// Windows code is.
long errorCode(int error) {
    switch (error) {
    case ENOENT:
        return errorFileNotFound;
    case ENOTDIR:
        return errorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
        return errorAccessDenied;
    case EEXIST:
        return errorFileExists;
    case EIO:
        return errorIoDevice;
    case EFBIG:
        return errorFileTooLarge;
    case EWOULDBLOCK:
        return errorSharingViolation;
    default:
        return customerCode | error;
    }
}

// The error whose Windows code is `code`.
int errorNumber(long code) {
    switch (code) {
    case errorFileNotFound:
        return ENOENT;
    case errorPathNotFound:
        return ENOTDIR;
    case errorAccessDenied:
        return EACCES;
    case errorFileExists:
        return EEXIST;
    case errorIoDevice:
        return EIO;
    case errorFileTooLarge:
        return EFBIG;
    case errorSharingViolation:
        return EWOULDBLOCK;
    default:
        return static_cast<int>(code & ~customerCode);
    }
}

long result(int status) {
    return status == 0 ? 0 : errorCode(errno);
}

FileStatus statusOf(const struct stat& status) {
    FileStatus file;
    file.regular = S_ISREG(status.st_mode);
    file.directory = S_ISDIR(status.st_mode);
    // A file without its owner's write bit stands for a read-only file.
    file.readOnly = (status.st_mode & S_IWUSR) == 0;
    file.size = static_cast<std::uint64_t>(status.st_size);
    file.writeTime = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1'000'000'000u +
                     static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
    file.attributes = status.st_mode & 07777;
    return file;
}

long fileStatus(const char* path, FileStatus* status) {
    struct stat found;
    if (::stat(path, &found) != 0)
        return errorCode(errno);
    *status = statusOf(found);
    return 0;
}

long linkStatus(const char* path, FileStatus* status) {
    struct stat found;
    if (::lstat(path, &found) != 0)
        return errorCode(errno);
    *status = statusOf(found);
    status->link = S_ISLNK(found.st_mode);
    return 0;
}

long exists(const char* path) {
    struct stat status;
    return result(::stat(path, &status));
}

long openFile(const char* path, OpenMode mode, FileHandle* file) {
    // Without waiting: a FIFO without a writer or a device would otherwise hold the open, and
    // what is not a regular file is then refused before a byte is read.
    int flags = mode == OpenMode::read    ? O_RDONLY | O_NONBLOCK
                : mode == OpenMode::write ? O_WRONLY | O_NONBLOCK
                                          : O_WRONLY | O_CREAT | O_EXCL;
    int fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return errorCode(errno);
    struct stat status;
    // Windows cannot open a directory as a file.
    long code = mode == OpenMode::createNew ? 0
                : ::fstat(fd, &status) != 0 ? errorCode(errno)
                : S_ISDIR(status.st_mode)   ? errorAccessDenied
                : !S_ISREG(status.st_mode)  ? errorBadFileType
                                            : 0;
    if (code != 0) {
        ::close(fd);
        return code;
    }
    *file = fd;
    return 0;
}

long readFrom(FileHandle file, char* data, std::size_t size, std::size_t* got) {
    for (;;) {
        ssize_t count = ::read(static_cast<int>(file), data, size);
        if (count >= 0) {
            *got = static_cast<std::size_t>(count);
            return 0;
        }
        if (errno != EINTR)
            return errorCode(errno);
    }
}

long writeTo(FileHandle file, const char* data, std::size_t size, std::size_t* put) {
    for (;;) {
        ssize_t count = ::write(static_cast<int>(file), data, size);
        if (count > 0) {
            *put = static_cast<std::size_t>(count);
            return 0;
        }
        if (count == 0)
            return errorIoDevice;
        if (errno != EINTR)
            return errorCode(errno);
    }
}

long flushFile(FileHandle file) {
    return result(::fsync(static_cast<int>(file)));
}

long closeFile(FileHandle file) {
    return result(::close(static_cast<int>(file)));
}

long setAttributes(const char* path, std::uint32_t attributes) {
    return result(::chmod(path, static_cast<mode_t>(attributes)));
}

long moveFile(const char* from, const char* to) {
    // link() refuses an existing target, so a file that appeared meanwhile is never replaced.
    if (::link(from, to) != 0)
        return errorCode(errno);
    ::unlink(from);
    return 0;
}

long replaceWith(const char* from, const char* to, const char*) {
    // rename() is one step, so the old file never needs the backup name. The new file takes
    // the old one's owner and group, or its group alone, as far as this process may give them.
    // Without the right to either, the new file keeps this process's, as any file it makes.
    struct stat old;
    if (::stat(to, &old) == 0 && ::chown(from, old.st_uid, old.st_gid) != 0)
        (void)!::chown(from, static_cast<uid_t>(-1), old.st_gid);
    return result(::rename(from, to));
}

void removeFile(const char* path) {
    ::unlink(path);
}

// The lock is on the target's folder, which a repair never removes: the system releases it
// with the descriptor, and it leaves no file behind, whenever the process ends.
long lockFolder(const char* target, FileHandle* lock) {
    std::string folder(target);
    auto cut = folder.find_last_of('/');
    folder = cut == std::string::npos ? "." : cut == 0 ? "/" : folder.substr(0, cut);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errorCode(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        long code = errorCode(errno);
        ::close(fd);
        return code;
    }
    *lock = fd;
    return 0;
}

// Opens `file` to read it, when it is a regular file of at most `ceiling` bytes; 0 or the code
// of why not.
long openWithin(const std::string& file, std::uint64_t ceiling, FileStatus& status, OwnedFile& in) {
    long code = systemCalls().status(file.c_str(), &status);
    if (code == 0 && status.size > ceiling)
        code = errorFileTooLarge;
    if (code == 0)
        code = in.open(file.c_str(), OpenMode::read);
    return code;
}

// The line that says why `file` cannot be read: `what`, its name and the cause of `code`;
// `ceilingText` says how many bytes are read at most.
std::string readFailure(const std::string& what, const std::string& file, long code,
                        const FileStatus& status, const char* ceilingText) {
    std::string error = what + file + ": ";
    if (code == errorFileTooLarge)
        error += ceilingText;
    else if (status.directory)
        error += "it is a folder, not a file";
    else if (code == errorBadFileType)
        error += "not a regular file (a device or a pipe)";
    else
        error += std::strerror(errorNumber(code));
    return error;
}

// Reads the whole of `file`, up to `ceiling` bytes (`ceilingText` says how many), into `bytes`;
// false, with one line in `error` that begins with `what`, when it cannot.
bool readSmallFile(const std::string& file, std::uint64_t ceiling, const char* ceilingText,
                   const std::string& what, std::string& bytes, std::string& error) {
    FileStatus status;
    OwnedFile in;
    long code = openWithin(file, ceiling, status, in);
    if (code == 0) {
        // A regular file's length gives room for all of it up front.
        bytes.reserve(static_cast<std::size_t>(status.size));
        code = readPieces(
            in.get(), [&](std::string_view piece) { bytes += piece; }, ceiling);
    }
    if (code == 0)
        return true;
    error = readFailure(what, file, code, status, ceilingText);
    return false;
}

// Reads the export `file` into the registry; false, with one line in `error`, when it cannot.
bool readExport(const std::string& file, std::string& error) {
    if (file.empty()) {
        error = "prereq: PREREQ_REGISTRY holds an empty file name (its exports are separated by "
                "single ':', with none at either end)";
        return false;
    }
    FileStatus status;
    OwnedFile in;
    long code = openWithin(file, exportCeiling, status, in);
    // The values of a key are read again when it is opened, from the file as it was opened.
    int again = code == 0 ? ::fcntl(static_cast<int>(in.get()), F_DUPFD_CLOEXEC, 0) : -1;
    if (code == 0 && again < 0)
        code = errorCode(errno);
    ExportError failure;
    if (code == 0) {
        workstation->exportFiles.push_back(again);
        std::uint64_t total = 0;
        auto next = [&](char* data, std::size_t size, std::size_t* got) {
            long read = systemCalls().read(in.get(), data, size, got);
            if (read == 0 && (total += *got) > exportCeiling)
                read = errorFileTooLarge;
            return read;
        };
        auto readAt = [again](std::uint64_t offset, char* data, std::size_t size,
                              std::size_t* got) {
            for (*got = 0; *got < size;) {
                ssize_t count =
                    ::pread(again, data + *got, size - *got, static_cast<off_t>(offset + *got));
                if (count == 0)
                    break;
                if (count < 0 && errno != EINTR)
                    return errorCode(errno);
                if (count > 0)
                    *got += static_cast<std::size_t>(count);
            }
            return 0L;
        };
        workstation->registry.reserve(status.size);
        if (workstation->registry.add(next, readAt, failure))
            return true;
        code = failure.readError;
    }
    if (code != 0) {
        error = readFailure("prereq: cannot read registry export ", file, code, status,
                            "larger than 1 GiB, the most that is read");
        return false;
    }
    error = "prereq: " + file;
    if (failure.line > 0) {
        error += ':';
        error += std::to_string(failure.line);
    }
    error += ": ";
    error += failure.what;
    return false;
}

// Parses the NAME=VALUE lines of an environment file into `variables`; false, with why and the
// line at fault in `error`, when one is not such a line. The name ends at the first = after its
// first character, as in a Windows environment block, whose hidden drive variables (=C:) begin
// with one. A carriage return ending a line is dropped (a file written on Windows); empty lines
// are skipped; nothing else is trimmed, as a value's spaces are its own.
bool parseEnvironment(std::string_view text, EnvironmentFile& variables, std::string& error) {
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        auto cut = text.find('\n');
        auto line = text.substr(0, cut);
        text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        auto equals = line.find('=', 1);
        std::string name(line.substr(0, equals));
        if (line.find('\0') != std::string_view::npos)
            error = "a NUL byte, which no variable can hold";
        else if (equals == std::string_view::npos)
            error = "expected NAME=VALUE";
        else if (lowerAscii(name.substr(0, 7)) == "prereq_")
            error = name +
                    " is refused: a PREREQ_ variable tells the checker where the workstation "
                    "is, it is no part of it";
        else if (variables.exact.count(name))
            error = name + " is given twice";
        else {
            auto added = variables.exact.emplace(name, line.substr(equals + 1)).first;
            variables.folded.try_emplace(lowerAscii(name), &added->second);
            continue;
        }
        error = ':' + std::to_string(number) + ": " + error;
        return false;
    }
    return true;
}

// Reads the environment file `file`; false, with one line in `error`, when it cannot.
bool readEnvironment(const std::string& file, std::string& error) {
    std::string bytes;
    if (!readSmallFile(file, environmentCeiling, "larger than 4 MiB, the most that is read",
                       "prereq: cannot read environment file ", bytes, error))
        return false;
    workstation->environmentFile.emplace();
    if (!parseEnvironment(bytes, *workstation->environmentFile, error)) {
        error = "prereq: " + file + error;
        return false;
    }
    return true;
}

// Why `folder` is no folder (an errno value), or 0.
int notAFolder(const std::string& folder) {
    struct stat status;
    return folder.empty()                         ? ENOENT
           : ::stat(folder.c_str(), &status) != 0 ? errno
           : S_ISDIR(status.st_mode)              ? 0
                                                  : ENOTDIR;
}

// One line saying that `variable` names `path`, which is no folder for `cause`.
std::string noFolder(const char* variable, const std::string& path, int cause) {
    return std::string("prereq: ") + variable + " names no folder: " + path + ": " +
           std::strerror(cause);
}

// Reads the bundle `folder`: its registry.reg, env and drives/. A bundle without env has no
// variables, one without drives/ no files (the path below it stays, so nothing is found there):
// git and some archivers keep no empty file or folder. One without registry.reg is refused,
// as a folder given by mistake would otherwise pass for an empty workstation.
bool readBundle(const std::string& folder, std::string& error) {
    for (const char* other : {"PREREQ_REGISTRY", "PREREQ_ENVIRONMENT", "PREREQ_DRIVES"})
        if (std::getenv(other)) {
            error = std::string("prereq: PREREQ_BUNDLE stands for PREREQ_REGISTRY, "
                                "PREREQ_ENVIRONMENT and PREREQ_DRIVES together; ") +
                    other + " is set as well: unset one or the other";
            return false;
        }
    if (int cause = notAFolder(folder)) {
        error = noFolder("PREREQ_BUNDLE", folder, cause);
        return false;
    }
    workstation->drivesRoot = folder + "/drives";
    if (int cause = notAFolder(workstation->drivesRoot); cause != 0 && cause != ENOENT) {
        error = noFolder("PREREQ_BUNDLE", workstation->drivesRoot, cause);
        return false;
    }
    if (!prepareDrives(error))
        return false;
    std::string exportFile = folder + "/registry.reg";
    FileStatus status;
    if (systemCalls().status(exportFile.c_str(), &status) == errorFileNotFound) {
        error = "prereq: PREREQ_BUNDLE names a folder without registry.reg, which every bundle "
                "holds: " +
                folder;
        return false;
    }
    if (!readExport(exportFile, error))
        return false;
    std::string env = folder + "/env";
    if (systemCalls().status(env.c_str(), &status) == errorFileNotFound) {
        workstation->environmentFile.emplace();
        return true;
    }
    return readEnvironment(env, error);
}

} // namespace

void prepareProcess() {}

namespace {

long openRegistryKey(RootKey root, const char* path, KeyHandle* key) {
    std::string_view rest(path ? path : "");
    if (!rest.empty() && rest.front() == '\\')
        return errorBadPathName;
    RegistryIndex::Key node = workstation->registry.root(
        root == RootKey::localMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER");
    while (!rest.empty()) {
        auto cut = rest.find('\\');
        auto name = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (name.empty())
            return errorBadPathName;
        auto child = workstation->registry.child(node, name);
        if (!child)
            return errorFileNotFound;
        node = *child;
    }
    // Its export changed since it was read: what it holds now was never checked.
    RegistryKey* found = workstation->registry.values(node);
    if (!found)
        return errorIoDevice;
    *key = found;
    return 0;
}

long queryRegistryValue(KeyHandle key, const char* name, unsigned char* data, std::uint32_t* size) {
    auto value = key->values.find(lowerAscii(name ? name : ""));
    if (value == key->values.end())
        return errorFileNotFound;
    const std::string& bytes = value->second.data;
    if (bytes.size() > *size)
        return errorMoreData;
    std::memcpy(data, bytes.data(), bytes.size());
    *size = static_cast<std::uint32_t>(bytes.size());
    return 0;
}

long closeRegistryKey(KeyHandle) {
    return 0;
}

long queryStoredValue(KeyHandle key, const char* name, std::uint32_t* type, std::string* data) {
    auto value = key->values.find(lowerAscii(name ? name : ""));
    if (value == key->values.end())
        return errorFileNotFound;
    *type = value->second.type;
    bool text = *type == 1 || *type == 2 || *type == 7;
    if (!text) {
        *data = value->second.data;
        return 0;
    }
    // A character that the export's text had and the code page lacks stands as ? here: it
    // goes back as one that the code page lacks too, so that a reader loses it again.
    data->clear();
    for (char byte : value->second.data) {
        auto c = static_cast<unsigned char>(byte);
        char16_t unit = byte == '?' && value->second.lost ? u'\uFFFD'
                        : c >= 0x80 && c < 0xA0           ? cp1252High[c - 0x80]
                                                          : c;
        *data += static_cast<char>(unit & 0xFF);
        *data += static_cast<char>(unit >> 8);
    }
    return 0;
}

long makeFolder(const char* path) {
    return result(::mkdir(path, 0777));
}

long moveFolder(const char* from, const char* to) {
    // rename() takes the place of an empty folder, and of no other.
    return result(::rename(from, to));
}

void removeFolder(const char* path) {
    ::rmdir(path);
}

// Every byte is a character of Windows-1252, so nothing is ever lost here. An exact match
// wins over one that differs in case.
const char* lookUp(const char* name) {
    if (workstation->environmentFile) {
        auto exact = workstation->environmentFile->exact.find(name);
        if (exact != workstation->environmentFile->exact.end())
            return exact->second.c_str();
        auto folded = workstation->environmentFile->folded.find(lowerAscii(name));
        return folded == workstation->environmentFile->folded.end() ? nullptr
                                                                    : folded->second->c_str();
    }
    if (const char* exact = std::getenv(name))
        return exact;
    std::size_t length = std::strlen(name);
    for (char** entry = environ; *entry; ++entry)
        if (strncasecmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            return *entry + length + 1;
    return nullptr;
}

long lookUpEnvironment(const char* name, std::string* value, bool*) {
    const char* found = lookUp(name);
    if (!found)
        return errorEnvironmentNotFound;
    *value = found;
    return 0;
}

long expand(const char* text, std::string* expanded, bool*) {
    // What Windows expands at most, the rest only skipped: a value that names a long variable
    // a million times needs no gigabytes to tell that it does not fit.
    constexpr std::size_t limit = 32766;
    std::string result;
    auto add = [&](std::string_view piece) {
        result.append(piece.substr(0, limit - std::min(limit, result.size())));
    };
    std::string_view rest(text);
    while (!rest.empty()) {
        auto open = rest.find('%');
        add(rest.substr(0, open));
        if (open == std::string_view::npos)
            break;
        rest.remove_prefix(open);
        auto close = rest.find('%', 1);
        if (close == std::string_view::npos) {
            add(rest);
            break;
        }
        std::string name(rest.substr(1, close - 1));
        const char* value = name.empty() ? nullptr : lookUp(name.c_str());
        // A name that is not set stays as written, both % signs included, as Windows leaves it.
        add(value ? std::string_view(value) : rest.substr(0, close + 1));
        rest.remove_prefix(close + 1);
    }
    *expanded = std::move(result);
    return 0;
}

// A terminal takes the bytes as they are: the report is never converted here.
ConsoleWrite notConsole(std::string_view, bool) {
    return ConsoleWrite::notConsole;
}

long writeStandardOutput(const char* data, std::size_t size) {
    if (std::fwrite(data, 1, size, stdout) == size)
        return 0;
    return errno != 0 ? errorCode(errno) : errorIoDevice;
}

long flushStandardOutput() {
    if (std::fflush(stdout) == 0)
        return 0;
    return errno != 0 ? errorCode(errno) : errorIoDevice;
}

bool startBackend(std::string& error) {
    workstation = std::make_unique<Workstation>();
    if (const char* bundle = std::getenv("PREREQ_BUNDLE"))
        return readBundle(bundle, error);
    if (const char* drives = std::getenv("PREREQ_DRIVES"))
        workstation->drivesRoot = drives;
    if (int cause = workstation->drivesRoot.empty() ? 0 : notAFolder(workstation->drivesRoot)) {
        error = noFolder("PREREQ_DRIVES", workstation->drivesRoot, cause);
        return false;
    }
    if (!prepareDrives(error))
        return false;
    // Set to nothing it is refused rather than unset: the process environment is then never
    // taken for a workstation's by mistake.
    if (const char* file = std::getenv("PREREQ_ENVIRONMENT")) {
        if (!*file) {
            error = "prereq: PREREQ_ENVIRONMENT holds an empty file name";
            return false;
        }
        if (!readEnvironment(file, error))
            return false;
    }
    const char* files = std::getenv("PREREQ_REGISTRY");
    if (!files)
        return true;
    // Several exports, as `reg export` writes one root key a file, are read as one.
    std::string_view list(files);
    for (;;) {
        auto cut = list.find(':');
        if (!readExport(std::string(list.substr(0, cut)), error))
            return false;
        if (cut == std::string_view::npos)
            break;
        list.remove_prefix(cut + 1);
    }
    return true;
}

std::time_t clockNow() {
    return std::time(nullptr);
}

void sleepFor(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string nameOfComputer() {
    // A workstation's environment from a file may name its computer, as a bundle's does.
    if (const char* given = workstation->environmentFile ? lookUp("COMPUTERNAME") : nullptr)
        return given;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

std::string messageOf(long code) {
    switch (code) {
    case errorFileNotFound:
        return "The system cannot find the file specified.\r\n";
    case errorPathNotFound:
        return "The system cannot find the path specified.\r\n";
    case errorAccessDenied:
        return "Access is denied.\r\n";
    case errorBadPathName:
        return "The specified path is invalid.\r\n";
    case errorMoreData:
        return "More data is available.\r\n";
    case errorIoDevice:
        return "The request could not be performed because of an I/O device error.\r\n";
    case errorSharingViolation:
        return "The process cannot access the file because it is being used by another "
               "process.\r\n";
    default:
        // An error that Windows has no code for, in the words of this system.
        return code & customerCode ? std::string(std::strerror(errorNumber(code))) + "\r\n" : "";
    }
}

} // namespace

bool valueHeldExactly(KeyHandle key, const char* name) {
    auto value = key->values.find(lowerAscii(name ? name : ""));
    return value == key->values.end() || !value->second.lost;
}

const SystemCalls& nativeCalls() {
    static const SystemCalls calls = {
        fileStatus,
        linkStatus,
        exists,
        openFile,
        readFrom,
        writeTo,
        flushFile,
        closeFile,
        setAttributes,
        moveFile,
        replaceWith,
        nullptr,
        removeFile,
        lockFolder,
        openRegistryKey,
        queryRegistryValue,
        closeRegistryKey,
        queryStoredValue,
        makeFolder,
        moveFolder,
        removeFolder,
        lookUpEnvironment,
        expand,
        notConsole,
        writeStandardOutput,
        flushStandardOutput,
        startBackend,
        clockNow,
        sleepFor,
        nameOfComputer,
        messageOf,
    };
    return calls;
}

bool pathExists(const char* path) {
    auto mapped = mappedPath(path);
    if (!mapped)
        return false;
    auto beneath = workstation->drivesRoot.empty() ? mapped : beneathDrives(*mapped);
    // A link that leads out of the drive tree is there, though nothing is read or written
    // through it: a file that exists, but cannot be opened.
    FileStatus status;
    return beneath ? systemCalls().exists(beneath->c_str()) == 0
                   : systemCalls().linkStatus(mapped->c_str(), &status) == 0;
}

bool readFile(const char* path, std::uint64_t limit,
              const std::function<void(std::string_view)>& take, FileVersion* version) {
    auto mapped = hostPath(path);
    return mapped && readWholeFile(mapped->c_str(), limit, take, version);
}

std::uint32_t rewrittenAttributes(std::uint32_t old) {
    return old | S_IWUSR;
}

ReplaceResult replaceFile(const char* path, const std::string& content, const FileVersion* read,
                          long* error) {
    auto mapped = hostPath(path);
    if (mapped)
        return replaceSystemFile(*mapped, content, read, error);
    if (error)
        *error = errorPathNotFound;
    return ReplaceResult::cannotOpen;
}

Recovery recoverFile(const char* path, bool fix, bool backups) {
    auto mapped = hostPath(path);
    return mapped ? recoverSystemFile(*mapped, fix, backups) : Recovery::nothing;
}

long RepairLock::take(const char* path) {
    auto mapped = hostPath(path);
    return mapped ? takeSystem(*mapped) : errorPathNotFound;
}

std::string failureText(long code) {
    std::string text = systemMessage(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text.empty() ? std::string(std::strerror(errorNumber(code))) + "." : text;
}

bool copyNewFile(const char* from, const char* to) {
    auto source = hostPath(from);
    auto target = hostPath(to);
    return source && target && copyNewSystemFile(*source, *target);
}

std::string toUtf8(std::string_view text) {
    std::string utf8;
    utf8.reserve(text.size());
    for (char byte : text) {
        auto c = static_cast<unsigned char>(byte);
        char32_t code = c >= 0x80 && c < 0xA0 ? cp1252High[c - 0x80] : c;
        if (code < 0x80) {
            utf8 += static_cast<char>(code);
        } else if (code < 0x800) {
            utf8 += static_cast<char>(0xC0 | code >> 6);
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            utf8 += static_cast<char>(0xE0 | code >> 12);
            utf8 += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

std::optional<std::string> windowsPathOf(const std::string& path) {
    // Below the drive tree the first folder is the drive's; without one, every path is on c.
    // The checks' paths below it are found with every link resolved, as is the tree's own
    // path, whether it was given relative to the current folder or through a link.
    const std::string& root = workstation->realDrivesRoot;
    std::string_view rest(path);
    char drive = 'c';
    if (!root.empty()) {
        if (!rest.starts_with(root + "/"))
            return std::nullopt;
        rest.remove_prefix(root.size() + 1);
        if (rest.empty() || (rest.size() > 1 && rest[1] != '/'))
            return std::nullopt;
        drive = lowerAscii(rest[0]);
        rest.remove_prefix(1);
        if (drive < 'a' || drive > 'z')
            return std::nullopt;
    } else if (!rest.starts_with("/")) {
        return std::nullopt;
    }
    std::string windows{static_cast<char>(drive - 'a' + 'A'), ':'};
    for (char c : rest)
        windows += c == '/' ? '\\' : c;
    if (windows.size() == 2)
        windows += '\\';
    return windows;
}

const char folderSeparator = '/';

std::uint32_t keptAttributes(std::uint32_t attributes) {
    return attributes & 0777;
}

long folderIsEmpty(const char* path, bool* empty) {
    DIR* dir = ::opendir(path);
    if (!dir)
        return errorCode(errno);
    *empty = true;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            *empty = false;
    }
    ::closedir(dir);
    return 0;
}

} // namespace platform
