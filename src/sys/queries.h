// The checks' only access to the system: registry keys and values under
// HKEY_LOCAL_MACHINE, environment variables, and files. Failures never stop the run. A query
// returns what it found or why it found nothing, and prints nothing: the check says what that
// means, and puts the words of a failure in the debug log, which keeps them.
#pragma once

#include "platform/platform.h"
#include "platform/system.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

// Why a query found nothing: the system's error code, and the debug log's words for it, which
// name what was asked and give the system's own message.
struct QueryError {
    long code = 0;
    std::string logWords;
};

// What a query found, or the error that kept it from finding it, in the manner of LLVM's
// Expected: the one shape of every query here that can fail.
template <class T> class [[nodiscard]] Expected {
  public:
    Expected(T value) : held_(std::in_place_index<0>, std::move(value)) {}
    Expected(QueryError error) : held_(std::in_place_index<1>, std::move(error)) {}

    explicit operator bool() const { return held_.index() == 0; }
    T& operator*() { return std::get<0>(held_); }
    const T& operator*() const { return std::get<0>(held_); }
    T* operator->() { return &std::get<0>(held_); }
    const QueryError& error() const { return std::get<1>(held_); }

    // True when it holds what was sought; otherwise the error's words go to `log`.
    bool logged(std::string& log) const {
        if (*this)
            return true;
        log += error().logWords;
        return false;
    }
    // What was found, or `fallback` with the error's words added to `log`.
    T valueOr(T fallback, std::string& log) && {
        return logged(log) ? std::move(**this) : std::move(fallback);
    }

  private:
    std::variant<T, QueryError> held_;
};

// An open registry key with the path it was opened by, which the read-failure report names;
// closed when it goes out of scope, so that no path leaves it open.
struct ScopedKey {
    platform::OwnedKey handle;
    std::string path;

    void close() { handle.close(); }
};

// The key at `path` under HKEY_LOCAL_MACHINE, open.
Expected<ScopedKey> openMachineKey(const std::string& path);
// The value's text. Null or empty `name` reads the key's default value. The text ends at its
// first zero byte.
Expected<std::string> readKeyValue(const ScopedKey& key, const char* name);

// readKeyValue for a value that names a folder: nothing when its name holds a character that
// the code page lacks. Every spelling of such a name here names another folder, a look-alike
// (C:\Tollanl for C:\Tollanł) or none, so nothing in it may be checked or repaired.
Expected<std::optional<std::string>> readFolderValue(const ScopedKey& key, const char* name);

struct ResolvedVariable {
    std::string value;
    // The report's words about it, for the caller to say: warnings, or why it is empty.
    std::string said;
    // What the debug log keeps of it: its settings over 512 characters, and why the system's
    // setting could not be read.
    std::string logWords;
};
// The expanded process value of `name`, in full up to 32,766 characters; warns about
// registry settings over 512 characters and a value that the code page cannot hold. "" when
// the variable is not set or cannot be expanded.
ResolvedVariable resolveEnvironmentVariable(const char* name);

// True for a path too long for the system's ANSI file functions (MAX_PATH, 260 characters,
// or more): it is not looked up, as it would be reported missing whether or not it exists.
bool pathTooLong(const std::string& path);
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
