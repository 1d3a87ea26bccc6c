// The POSIX stand-in for the Windows services: the registry comes from the export that
// PREREQ_REGISTRY names, drive letters map below PREREQ_DRIVES, and every answer is the one
// Windows would give.
#include "platform/ascii.h"
#include "platform/code-page.h"
#include "platform/platform.h"
#include "platform/registry-export.h"
#include "platform/system.h"
#include "platform/windows-path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

RegistryRoots registry;
std::string drivesRoot;

// The largest export read: full exports of a workstation's HKEY_LOCAL_MACHINE reach a few
// hundred MB.
constexpr std::uint64_t exportCeiling = std::uint64_t(1) << 30;

RegistryKey* rootKey(RootKey root) {
    return &registry[root == RootKey::localMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER"];
}

std::optional<std::string> hostPath(const char* path) {
    return mapWindowsPath(path, drivesRoot);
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

// Reads the export `file` into the registry; false, with one line in `error`, when it cannot.
bool readExport(const std::string& file, std::string& error) {
    if (file.empty()) {
        error = "prereq: PREREQ_REGISTRY holds an empty file name (its exports are separated by "
                "single ':', with none at either end)";
        return false;
    }
    // A regular file's length gives room for all of it up front: a large export is then not
    // copied again each time it outgrows its buffer, nor left with up to twice the room it needs.
    std::string bytes;
    FileStatus status;
    OwnedFile in;
    long code = systemCalls().status(file.c_str(), &status);
    if (code == 0 && status.size > exportCeiling)
        code = errorFileTooLarge;
    if (code == 0)
        code = in.open(file.c_str(), OpenMode::read);
    if (code == 0) {
        bytes.reserve(static_cast<std::size_t>(status.size));
        code = readPieces(
            in.get(), [&](std::string_view piece) { bytes += piece; }, exportCeiling);
    }
    if (code != 0) {
        error = "prereq: cannot read registry export " + file + ": ";
        if (code == errorFileTooLarge)
            error += "larger than 1 GiB, the most that is read";
        else if (status.directory)
            error += "it is a folder, not a file";
        else if (code == errorBadFileType)
            error += "not a regular file (a device or a pipe)";
        else
            error += std::strerror(errorNumber(code));
        return false;
    }
    ExportError failure;
    if (!parseRegistryExport(bytes, registry, failure)) {
        error = "prereq: " + file;
        if (failure.line > 0) {
            error += ':';
            error += std::to_string(failure.line);
        }
        error += ": ";
        error += failure.what;
        return false;
    }
    return true;
}

} // namespace

void prepareProcess() {}

bool start(std::string& error) {
    registry.clear();
    const char* drives = std::getenv("PREREQ_DRIVES");
    drivesRoot = drives ? drives : "";
    if (!drivesRoot.empty()) {
        struct stat status;
        int cause = ::stat(drivesRoot.c_str(), &status) != 0 ? errno
                    : S_ISDIR(status.st_mode)                ? 0
                                                             : ENOTDIR;
        if (cause != 0) {
            error = "prereq: PREREQ_DRIVES names no folder: " + drivesRoot + ": " +
                    std::strerror(cause);
            return false;
        }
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

namespace {

long openRegistryKey(RootKey root, const char* path, KeyHandle* key) {
    std::string_view rest(path ? path : "");
    if (!rest.empty() && rest.front() == '\\')
        return errorBadPathName;
    RegistryKey* node = rootKey(root);
    while (!rest.empty()) {
        auto cut = rest.find('\\');
        auto name = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (name.empty())
            return errorBadPathName;
        auto child = node->subkeys.find(lowerAscii(name));
        if (child == node->subkeys.end())
            return errorFileNotFound;
        node = child->second.get();
    }
    *key = node;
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

// Every byte is a character of Windows-1252, so nothing is ever lost here.
const char* lookUp(const char* name) {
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
    std::string result;
    std::string_view rest(text);
    while (!rest.empty()) {
        auto open = rest.find('%');
        result += rest.substr(0, open);
        if (open == std::string_view::npos)
            break;
        rest.remove_prefix(open);
        auto close = rest.find('%', 1);
        if (close == std::string_view::npos) {
            result += rest;
            break;
        }
        std::string name(rest.substr(1, close - 1));
        const char* value = name.empty() ? nullptr : lookUp(name.c_str());
        // A name that is not set stays as written, both % signs included, as Windows leaves it.
        if (value)
            result += value;
        else
            result += rest.substr(0, close + 1);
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

} // namespace

bool valueHeldExactly(KeyHandle key, const char* name) {
    auto value = key->values.find(lowerAscii(name ? name : ""));
    return value == key->values.end() || !value->second.lost;
}

const SystemCalls& nativeCalls() {
    static const SystemCalls calls = {
        fileStatus,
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
        openRegistryKey,
        queryRegistryValue,
        closeRegistryKey,
        lookUpEnvironment,
        expand,
        notConsole,
        writeStandardOutput,
        flushStandardOutput,
    };
    return calls;
}

std::string systemMessage(long code) {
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
    default:
        // An error that Windows has no code for, in the words of this system.
        return code & customerCode ? std::string(std::strerror(errorNumber(code))) + "\r\n" : "";
    }
}

bool pathExists(const char* path) {
    auto mapped = hostPath(path);
    return mapped && systemCalls().exists(mapped->c_str()) == 0;
}

bool readFile(const char* path, std::uint64_t limit,
              const std::function<void(std::string_view)>& take) {
    auto mapped = hostPath(path);
    return mapped && readWholeFile(mapped->c_str(), limit, take);
}

std::uint32_t rewrittenAttributes(std::uint32_t old) {
    return old | S_IWUSR;
}

ReplaceResult replaceFile(const char* path, const std::string& content) {
    auto mapped = hostPath(path);
    return mapped ? replaceSystemFile(*mapped, content) : ReplaceResult::cannotOpen;
}

bool copyNewFile(const char* from, const char* to) {
    auto source = hostPath(from);
    auto target = hostPath(to);
    return source && target && copyNewSystemFile(*source, *target);
}

void sleepMilliseconds(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string computerName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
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

} // namespace platform
