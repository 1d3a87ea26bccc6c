// The checks' only access to the system: registry keys and values under
// HKEY_LOCAL_MACHINE, environment variables, and files. Failures never stop the run: a
// registry failure is reported in fixed words in the log that the caller passes. The queries
// print nothing: the report's words they make are returned, for the check to say.
#pragma once

#include "platform/platform.h"
#include "platform/system.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// An open registry key with the path it was opened by, which the read-failure report names;
// closed when it goes out of scope, so that no path leaves it open.
struct ScopedKey {
    platform::OwnedKey handle;
    std::string path;

    void close() { handle.close(); }
};

// 0 when `key` holds the key opened, 1 when not (the report is in `log`). A key that `key`
// held is closed first.
int openMachineKey(const std::string& path, ScopedKey& key, std::string& log);
// The value's text, or nothing (the report is in `log`). Null or empty `name` reads the key's
// default value. The text ends at its first zero byte.
std::optional<std::string> readKeyValue(const ScopedKey& key, const char* name, std::string& log);
// readKeyValue, with "" for a value that cannot be read.
std::string readKeyText(const ScopedKey& key, const char* name, std::string& log);

// readKeyText for a value that names a folder; nothing when its name holds a character that
// the code page lacks. Every spelling of such a name here names another folder, a look-alike
// (C:\Tollanl for C:\Tollanł) or none, so nothing in it may be checked or repaired.
std::optional<std::string> readFolderValue(const ScopedKey& key, const char* name,
                                           std::string& log);
// The report's words for a folder value that readFolderValue could not give.
std::string unrepresentableFolderWords(const char* name);

struct ResolvedVariable {
    std::string value;
    // The report's words about it, for the caller to say: warnings, or why it is empty.
    std::string said;
};
// The expanded process value of `name`, in full up to 32,766 characters; warns about
// registry settings over 512 characters and a value that the code page cannot hold. "" when
// the variable is not set or cannot be expanded.
ResolvedVariable resolveEnvironmentVariable(const char* name, std::string& log);

// True for a path too long for the system's ANSI file functions (MAX_PATH, 260 characters,
// or more): it is not looked up, as it would be reported missing whether or not it exists.
bool pathTooLong(const std::string& path);
// The report's words for a path that pathTooLong refuses, without a line end.
std::string pathTooLongWords(const std::string& path);
bool fileExists(const std::string& path);

// Text mode as on Windows: a carriage return before a line feed is dropped on reading, and
// each line feed is written as carriage return and line feed.
//
// Hands each line of the file to `take` in order, without its line feed; a last line
// without one is a line too. False when the file cannot be opened or read to its end, or
// holds more than `limit` bytes, and then some lines may have been handed over already.
// `version`, when given, receives the version of the file read (platform::readFile).
bool readTextLines(const std::string& path, std::uint64_t limit,
                   const std::function<void(std::string_view)>& take,
                   platform::FileVersion* version = nullptr);
// platform::replaceFile for text.
platform::ReplaceResult replaceTextFile(const std::string& path, const std::string& text,
                                        const platform::FileVersion* read = nullptr,
                                        long* error = nullptr);

// Hands each line of `text` to `take` with where it starts, without its line feed, in order,
// until `take` returns false; a last line without a line feed is a line too, and an empty
// text has none.
void forEachLine(std::string_view text,
                 const std::function<bool(std::size_t start, std::string_view line)>& take);
