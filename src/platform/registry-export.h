// The registry of the POSIX backend: a tree read from a file in the format that the
// Windows registry editor exports (REGEDIT4 or version 5.00, 8-bit or UTF-16LE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::uint32_t typeString = 1;
inline constexpr std::uint32_t typeDword = 4;

struct RegistryValue {
    std::uint32_t type = 0;
    std::string data; // raw bytes as RegQueryValueExA would return them
    // A character of the text had no Windows-1252 byte and stands as ? in `data`.
    bool lost = false;
};

// Names are stored lower-cased (ASCII only): Windows compares them without regard to case.
struct RegistryKey {
    std::map<std::string, RegistryValue> values;
    std::map<std::string, std::unique_ptr<RegistryKey>> subkeys;
};

// One tree per predefined root, keyed by its long name ("HKEY_LOCAL_MACHINE").
using RegistryRoots = std::map<std::string, RegistryKey>;

struct ExportError {
    int line = 0; // 0 when the whole file is at fault
    std::string what;
    long readError = 0; // the Windows error code of a read that failed; `what` is then empty
};

// The next bytes of an export, up to `size`: 0 and *got == 0 at its end, or an error code.
using ReadNext = std::function<long(char* data, std::size_t size, std::size_t* got)>;
// The bytes of an export from `offset` on, up to `size` or its end: 0 or an error code.
using ReadAt =
    std::function<long(std::uint64_t offset, char* data, std::size_t size, std::size_t* got)>;

// Reading an export held in memory, `bytes`, which must outlive the reading.
ReadNext readingOf(std::string_view bytes);
ReadAt readingAgainOf(std::string_view bytes);

// Exports read one after another, each over the ones before it: a later value replaces an
// earlier one, a deletion removes what came before it. Reading an export checks every line of
// it, as parseRegistryExport does, but keeps only the key names and where in the file each
// key's values are: a full export of a workstation is hundreds of MB, and the checker opens a
// few dozen keys. The values of a key are read from the file again when it is first opened.
class RegistryIndex {
  public:
    using Key = std::uint32_t;

    RegistryIndex();
    ~RegistryIndex();
    RegistryIndex(const RegistryIndex&) = delete;
    RegistryIndex& operator=(const RegistryIndex&) = delete;

    // Reads one more export from `next`, `block` bytes at a time or more; `again` reads it
    // again later, for the values of a key. False, with the line and what is wrong or the
    // failed read in `error`, when the export cannot be read: then the index may hold part of it.
    bool add(const ReadNext& next, ReadAt again, ExportError& error,
             std::size_t block = std::size_t(1) << 20);
    // The predefined key of that long name ("HKEY_LOCAL_MACHINE").
    Key root(std::string_view name) const;
    // The key `name` (any case) right below `parent`, when it exists.
    std::optional<Key> child(Key parent, std::string_view name) const;
    // The values of `key`, read on first use; null when its export no longer reads as it did
    // (the file changed since).
    RegistryKey* values(Key key);
    // Every key there is, with its values, into the empty `roots`.
    bool copyInto(RegistryRoots& roots);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// Reads an export into the empty `roots`. Strings come out in the Windows-1252 code page, as
// the `A` registry functions give them. An export that names
// HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node, one taken in the 64-bit view, is read as a 32-bit
// program sees it: its keys under WOW6432Node are read as the same keys under SOFTWARE, and
// its other keys under SOFTWARE are left out.
// Reads it `block` bytes at a time or more: the same at any size.
bool parseRegistryExport(std::string_view bytes, RegistryRoots& roots, ExportError& error,
                         std::size_t block = std::size_t(1) << 20);

} // namespace platform
