// The real Windows services behind the platform interface.

#include "platform/platform.h"
#include "platform/recorder.h"
#include "platform/system.h"
#include "platform/windows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

namespace {

HKEY handleOf(KeyHandle key) {
    return reinterpret_cast<HKEY>(key);
}

HANDLE handleOf(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

// `text` from the ANSI code page (or UTF-8) in UTF-16. Without MB_ERR_INVALID_CHARS a byte
// that the code page does not define still converts.
std::wstring widened(std::string_view text, UINT codePage = CP_ACP) {
    int length = static_cast<int>(text.size());
    int wideLength = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), wideLength);
    return wide;
}

// `wide` in the ANSI code page. A character that it lacks becomes ?, never a look-alike (l
// for ł, Windows' "best fit"), and sets `*lost`.
std::string narrowed(std::wstring_view wide, bool* lost) {
    // A code page of UTF-8 holds every character, and takes neither the flag nor the answer.
    bool utf8 = GetACP() == CP_UTF8;
    DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int length = static_cast<int>(wide.size());
    int narrowLength =
        WideCharToMultiByte(CP_ACP, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(narrowLength), '\0');
    BOOL usedDefault = FALSE;
    WideCharToMultiByte(CP_ACP, flags, wide.data(), length, text.data(), narrowLength, nullptr,
                        utf8 ? nullptr : &usedDefault);
    if (usedDefault && lost)
        *lost = true;
    return text;
}

long result(BOOL done) {
    return done ? 0 : static_cast<long>(GetLastError());
}

long fileStatus(const char* path, FileStatus* status) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return static_cast<long>(GetLastError());
    status->regular =
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    status->directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status->readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    status->size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    status->writeTime = (std::uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                        data.ftLastWriteTime.dwLowDateTime;
    status->attributes = data.dwFileAttributes;
    return 0;
}

long linkStatus(const char* path, FileStatus* status) {
    // GetFileAttributesEx never follows a reparse point: fileStatus tells of the link itself.
    long code = fileStatus(path, status);
    if (code == 0)
        status->link = (status->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return code;
}

long exists(const char* path) {
    // The 64-bit form: the plain one fails on a file over 2 GB with some C runtimes.
    struct _stat64 status;
    return _stat64(path, &status) == 0 ? 0 : errorFileNotFound;
}

long openFile(const char* path, OpenMode mode, FileHandle* file) {
    // A device is refused by its name, before an open that could wait on it.
    if (isDeviceName(path))
        return ERROR_BAD_FILE_TYPE;
    // Without backup semantics a directory cannot be opened, as a plain file stream cannot.
    HANDLE handle = mode == OpenMode::read
                        ? CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                    : mode == OpenMode::write
                        ? CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                        : CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return static_cast<long>(GetLastError());
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return ERROR_BAD_FILE_TYPE;
    }
    *file = reinterpret_cast<FileHandle>(handle);
    return 0;
}

long readFrom(FileHandle file, char* data, std::size_t size, std::size_t* got) {
    DWORD count = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    if (!ReadFile(handleOf(file), data, chunk, &count, nullptr))
        return static_cast<long>(GetLastError());
    *got = count;
    return 0;
}

long writeTo(FileHandle file, const char* data, std::size_t size, std::size_t* put) {
    DWORD count = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    if (!WriteFile(handleOf(file), data, chunk, &count, nullptr))
        return static_cast<long>(GetLastError());
    if (count == 0)
        return errorIoDevice;
    *put = count;
    return 0;
}

long flushFile(FileHandle file) {
    return result(FlushFileBuffers(handleOf(file)));
}

long closeFile(FileHandle file) {
    return result(CloseHandle(handleOf(file)));
}

long setAttributes(const char* path, std::uint32_t attributes) {
    return result(SetFileAttributesA(path, attributes));
}

long moveFile(const char* from, const char* to) {
    return result(MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH));
}

long replaceWith(const char* from, const char* to, const char* backup) {
    return result(ReplaceFileA(to, from, backup, 0, nullptr, nullptr));
}

long copyFile(const char* from, const char* to) {
    return result(CopyFileA(from, to, FALSE));
}

void removeFile(const char* path) {
    // A read-only file cannot be deleted.
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path);
}

// A file of the checker's own beside the target, open to no other handle and deleted when the
// last one closes, as when the process ends. A link under its name is opened, and deleted,
// as the link itself.
long lockBeside(const char* target, FileHandle* lock) {
    std::string name = ownName(target, 'l');
    HANDLE handle = CreateFileA(
        name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return static_cast<long>(GetLastError());
    *lock = reinterpret_cast<FileHandle>(handle);
    return 0;
}

long openRegistryKey(RootKey root, const char* path, KeyHandle* key) {
    HKEY handle = nullptr;
    // 32-bit products record themselves in the 32-bit view of HKEY_LOCAL_MACHINE; the
    // user's environment has only one view.
    LONG code =
        root == RootKey::localMachine
            ? RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_32KEY, &handle)
            : RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &handle);
    if (code == ERROR_SUCCESS)
        *key = reinterpret_cast<KeyHandle>(handle);
    return code;
}

long queryRegistryValue(KeyHandle key, const char* name, unsigned char* data, std::uint32_t* size) {
    // Windows leaves the buffer undefined when the data does not fit: the query goes to a
    // buffer of its own, so that `data` is only ever written whole.
    std::string scratch(*size, '\0');
    DWORD bytes = *size;
    LONG code = RegQueryValueExA(handleOf(key), name, nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(scratch.data()), &bytes);
    if (code != ERROR_SUCCESS)
        return code;
    std::memcpy(data, scratch.data(), bytes);
    *size = bytes;
    return code;
}

long closeRegistryKey(KeyHandle key) {
    return RegCloseKey(handleOf(key));
}

long environmentValueOf(const char* name, std::string* value, bool* lost) {
    // Read wide, as the C runtime's getenv would give a look-alike for a character that the
    // code page lacks.
    std::wstring wideName = widened(name);
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0)
        return static_cast<long>(GetLastError());
    std::wstring wide(size, L'\0');
    DWORD length = GetEnvironmentVariableW(wideName.c_str(), wide.data(), size);
    if (length == 0 || length >= size)
        return length == 0 ? static_cast<long>(GetLastError()) : errorMoreData;
    wide.resize(length);
    *value = narrowed(wide, lost);
    return 0;
}

long expand(const char* text, std::string* expanded, bool* lost) {
    // Windows' own limit for a variable, terminator included, and the most that its expansion
    // takes. Expanded wide into a buffer of its own, so that a longer result still leaves its
    // beginning there.
    constexpr DWORD valueLimit = 32767;
    std::wstring wide(valueLimit, L'\0');
    if (ExpandEnvironmentStringsW(widened(text).c_str(), wide.data(), valueLimit) == 0)
        return static_cast<long>(GetLastError());
    wide.resize(std::wcslen(wide.c_str()));
    *expanded = narrowed(wide, lost);
    return 0;
}

ConsoleWrite toConsole(std::string_view text, bool utf8) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output == INVALID_HANDLE_VALUE || !output || !GetConsoleMode(output, &mode))
        return ConsoleWrite::notConsole;
    // Line ends as the C runtime's text mode writes them.
    std::wstring wide;
    wide.reserve(text.size() + 8);
    for (wchar_t c : widened(text, utf8 ? CP_UTF8 : CP_ACP)) {
        if (c == L'\n')
            wide += L'\r';
        wide += c;
    }
    for (std::wstring_view rest = wide; !rest.empty();) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
        if (!WriteConsoleW(output, rest.data(), chunk, &written, nullptr) || written == 0)
            return ConsoleWrite::failed;
        rest.remove_prefix(written);
    }
    return ConsoleWrite::written;
}

// The C runtime keeps the system's error of its last failed call.
long runtimeError() {
    return _doserrno != 0 ? static_cast<long>(_doserrno) : errorIoDevice;
}

long writeStandardOutput(const char* data, std::size_t size) {
    _doserrno = 0;
    return std::fwrite(data, 1, size, stdout) == size ? 0 : runtimeError();
}

long flushStandardOutput() {
    _doserrno = 0;
    return std::fflush(stdout) == 0 ? 0 : runtimeError();
}

bool isStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

long queryStoredValue(KeyHandle key, const char* name, std::uint32_t* type, std::string* data) {
    // The wide query gives strings as stored; the value may grow between the two calls.
    std::wstring wideName = widened(name ? name : "");
    for (;;) {
        DWORD kind = 0, bytes = 0;
        LONG code =
            RegQueryValueExW(handleOf(key), wideName.c_str(), nullptr, &kind, nullptr, &bytes);
        if (code != ERROR_SUCCESS)
            return code;
        data->assign(bytes, '\0');
        code = RegQueryValueExW(handleOf(key), wideName.c_str(), nullptr, &kind,
                                reinterpret_cast<BYTE*>(data->data()), &bytes);
        if (code == ERROR_MORE_DATA)
            continue;
        if (code != ERROR_SUCCESS)
            return code;
        data->resize(bytes);
        *type = kind;
        return 0;
    }
}

long makeFolder(const char* path) {
    if (CreateDirectoryA(path, nullptr))
        return 0;
    DWORD code = GetLastError();
    return code == ERROR_ALREADY_EXISTS ? errorFileExists : static_cast<long>(code);
}

long moveFolder(const char* from, const char* to) {
    // MoveFileEx takes no folder's place, and an empty one is given up for it.
    DWORD attributes = GetFileAttributesA(to);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !RemoveDirectoryA(to))
        return static_cast<long>(GetLastError());
    return result(MoveFileExA(from, to, 0));
}

void removeFolder(const char* path) {
    RemoveDirectoryA(path);
}

bool startBackend(std::string&) {
    return true;
}

std::time_t clockNow() {
    return std::time(nullptr);
}

void sleepFor(unsigned milliseconds) {
    Sleep(milliseconds);
}

std::string nameOfComputer() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

std::string messageOf(long code) {
    char* text = nullptr;
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                       static_cast<DWORD>(code), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message;
    if (length != 0 && text)
        message.assign(text, length);
    if (text)
        LocalFree(text);
    return message;
}

} // namespace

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
        copyFile,
        removeFile,
        lockBeside,
        openRegistryKey,
        queryRegistryValue,
        closeRegistryKey,
        queryStoredValue,
        makeFolder,
        moveFolder,
        removeFolder,
        environmentValueOf,
        expand,
        toConsole,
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

void prepareProcess() {
    // The failure reaches the program as an error code instead, as for any other path.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

bool valueHeldExactly(KeyHandle key, const char* name) {
    // The ANSI query's text cannot tell: the wide one is converted again, without best fit.
    std::wstring wideName = widened(name ? name : "");
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(handleOf(key), wideName.c_str(), nullptr, &type, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        !isStringType(type))
        return true;
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(handleOf(key), wideName.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(data.data()), &bytes) != ERROR_SUCCESS)
        return true;
    data.resize(bytes / sizeof(wchar_t));
    bool lost = false;
    narrowed(data, &lost);
    return !lost;
}

namespace {

// The checks' paths reach the system only through here: nothing for one that is not on the
// workstation's own drives, which a look-up alone would connect to.
std::optional<std::string> systemPath(const char* path) {
    return onLocalDrive(path) ? std::optional<std::string>(path) : std::nullopt;
}

} // namespace

bool pathExists(const char* path) {
    // A wildcard never names a file, whatever this C runtime's stat makes of it.
    auto local = systemPath(path);
    return local && !std::strpbrk(path, "*?") && systemCalls().exists(local->c_str()) == 0;
}

bool readFile(const char* path, std::uint64_t limit,
              const std::function<void(std::string_view)>& take, FileVersion* version) {
    auto local = systemPath(path);
    return local && readWholeFile(local->c_str(), limit, take, version);
}

std::uint32_t rewrittenAttributes(std::uint32_t old) {
    // A file written anew is marked for the next backup, as a rewrite in place would be.
    return (old &
            (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)) |
           FILE_ATTRIBUTE_ARCHIVE;
}

ReplaceResult replaceFile(const char* path, const std::string& content, const FileVersion* read,
                          long* error) {
    if (auto local = systemPath(path))
        return replaceSystemFile(*local, content, read, error);
    if (error)
        *error = errorPathNotFound;
    return ReplaceResult::cannotOpen;
}

Recovery recoverFile(const char* path, bool fix, bool backups) {
    auto local = systemPath(path);
    return local ? recoverSystemFile(*local, fix, backups) : Recovery::nothing;
}

long RepairLock::take(const char* path) {
    auto local = systemPath(path);
    return local ? takeSystem(*local) : errorPathNotFound;
}

std::string failureText(long code) {
    std::string text = systemMessage(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "Error " + std::to_string(code) + "." : text;
}

bool copyNewFile(const char* from, const char* to) {
    auto source = systemPath(from);
    auto target = systemPath(to);
    return source && target && copyNewSystemFile(*source, *target);
}

std::string toUtf8(std::string_view text) {
    if (text.empty())
        return "";
    std::wstring wide = widened(text);
    int wideLength = static_cast<int>(wide.size());
    int utf8Length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), utf8Length, nullptr,
                        nullptr);
    return utf8;
}

std::optional<std::string> windowsPathOf(const std::string& path) {
    // A relative path, or one on the current drive, is where it leads from the current folder,
    // as the system took it.
    DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    std::string full(size, '\0');
    DWORD length = size == 0 ? 0 : GetFullPathNameA(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return path;
    full.resize(length);
    return full;
}

const char folderSeparator = '\\';

std::uint32_t keptAttributes(std::uint32_t attributes) {
    DWORD kept =
        attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    return kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
}

long folderIsEmpty(const char* path, bool* empty) {
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((std::string(path) + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return static_cast<long>(GetLastError());
    *empty = true;
    do {
        std::string_view name(entry.cFileName);
        if (name != "." && name != "..")
            *empty = false;
    } while (*empty && FindNextFileA(search, &entry));
    FindClose(search);
    return 0;
}

} // namespace platform
