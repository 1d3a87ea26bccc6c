#include "platform/registry-export.h"

#include "platform/ascii.h"
#include "platform/code-page.h"

#include <set>
#include <vector>

namespace platform {

namespace {

char toCp1252(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return static_cast<char>(unit);
    for (std::size_t i = 0; i < cp1252High.size(); ++i)
        if (cp1252High[i] == unit)
            return static_cast<char>(0x80 + i);
    return '?';
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// UTF-16LE code units to Windows-1252; a surrogate pair, or half of one alone, becomes '?',
// as does a character that the code page lacks. The number of each line where that happened,
// from 1, goes into `lostLines`.
std::string fromUtf16(std::string_view bytes, std::set<int>& lostLines) {
    // Written straight into a buffer of the most it can take, a byte a code unit.
    std::string text(bytes.size() / 2, '\0');
    char* out = text.data();
    char16_t previous = 0;
    int line = 1;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8);
        char16_t before = previous;
        previous = unit;
        if (unit < 0x80) { // nearly all of an export, taken on the shortest way
            line += unit == '\n';
            *out++ = static_cast<char>(unit);
            continue;
        }
        if (isLowSurrogate(unit) && isHighSurrogate(before))
            continue; // the pair's '?' is written
        char byte = isHighSurrogate(unit) || isLowSurrogate(unit) ? '?' : toCp1252(unit);
        if (byte == '?')
            lostLines.insert(line);
        *out++ = byte;
    }
    text.resize(static_cast<std::size_t>(out - text.data()));
    return text;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Parses hex digits (1 to 8) into `value`; false on anything else.
bool parseHex32(std::string_view digits, std::uint32_t& value) {
    if (digits.empty() || digits.size() > 8)
        return false;
    value = 0;
    for (char c : digits) {
        int d = hexDigit(c);
        if (d < 0)
            return false;
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    return true;
}

// What no Windows registry can hold ("Registry element size limits", Microsoft Learn,
// learn.microsoft.com/windows/win32/sysinfo/registry-element-size-limits): a tree 512 levels
// deep, key names of 255 characters (enforced for each name in a path; that page says the
// limit holds for the whole path, which Windows does not apply), value names of 16,383
// characters. Refusing deeper paths up front also bounds the tree's depth, and with it the
// recursion that destroys it.
constexpr std::size_t maxKeyDepth = 512;
constexpr std::size_t maxKeyName = 255;
constexpr std::size_t maxValueName = 16383;

const std::map<std::string, std::string>& rootNames() {
    static const std::map<std::string, std::string> names = {
        {"hkey_local_machine", "HKEY_LOCAL_MACHINE"},
        {"hklm", "HKEY_LOCAL_MACHINE"},
        {"hkey_current_user", "HKEY_CURRENT_USER"},
        {"hkcu", "HKEY_CURRENT_USER"},
        {"hkey_classes_root", "HKEY_CLASSES_ROOT"},
        {"hkcr", "HKEY_CLASSES_ROOT"},
        {"hkey_users", "HKEY_USERS"},
        {"hku", "HKEY_USERS"},
        {"hkey_current_config", "HKEY_CURRENT_CONFIG"},
        {"hkcc", "HKEY_CURRENT_CONFIG"}};
    return names;
}

// The first line of `rest`, without its line feed; `rest` keeps the lines after it.
std::string_view nextLine(std::string_view& rest) {
    auto cut = rest.find('\n');
    auto line = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    return line;
}

std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        auto cut = path.find('\\');
        parts.push_back(path.substr(0, cut));
        if (cut == std::string_view::npos)
            break;
        path.remove_prefix(cut + 1);
    }
    return parts;
}

class ExportReader {
  public:
    ExportReader(RegistryRoots& roots, ExportError& error) : roots_(roots), error_(error) {}

    bool read(std::string_view bytes) {
        std::string text;
        if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
            text = fromUtf16(bytes.substr(2), lostLines_);
            bytes = text;
        } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
            bytes.remove_prefix(3);
        }
        if (bytes.empty())
            return fail(0, "empty file, not a registry export");
        auto header = trimmed(nextLine(bytes));
        if (header == "Windows Registry Editor Version 5.00")
            unicodeData_ = true;
        else if (header != "REGEDIT4")
            return fail(1, "not a registry export (the first line must be REGEDIT4 or "
                           "Windows Registry Editor Version 5.00)");
        wow64View_ = holdsWow64Node(bytes);
        for (int number = 2; !bytes.empty(); ++number) {
            lineNumber_ = number;
            std::string_view line = trimmed(nextLine(bytes));
            if (line.empty() || line.front() == ';')
                continue;
            if (line.front() == '[') {
                if (!keyLine(line))
                    return false;
                continue;
            }
            if (line.back() != '\\' || !isHexData(line)) {
                if (!valueLine(line))
                    return false;
                continue;
            }
            // Binary data continues on the next line after a trailing backslash, until a
            // continuation brings a quote (a look at each piece once keeps this linear).
            std::string joined(line);
            bool quoteAdded = false;
            while (joined.back() == '\\' && !quoteAdded) {
                if (bytes.empty())
                    return fail(lineNumber_, "continuation line missing at end of file");
                joined.pop_back();
                auto piece = trimmed(nextLine(bytes));
                ++number;
                joined += piece;
                quoteAdded = piece.find('"') != std::string_view::npos;
            }
            if (!valueLine(joined))
                return false;
        }
        return true;
    }

  private:
    bool fail(int line, std::string what) {
        error_.line = line;
        error_.what = std::move(what);
        return false;
    }

    // True when the data after the value's name is hex:, hex(N):, the only data that may
    // continue on the next line. The name may hold any text, "=hex" included.
    static bool isHexData(std::string_view line) {
        std::size_t pos = 1;
        if (line.front() == '"') {
            while (pos < line.size() && line[pos] != '"')
                pos += line[pos] == '\\' ? 2 : 1;
            ++pos;
        } else if (line.front() != '@') {
            return false;
        }
        return pos < line.size() && line.substr(pos).starts_with("=hex") &&
               line.find('"', pos) == std::string_view::npos;
    }

    // The parts of a key line's path, [ and ] and a leading - taken away.
    static std::vector<std::string_view> keyParts(std::string_view line, bool& remove) {
        line = line.substr(1, line.size() - 2);
        remove = !line.empty() && line.front() == '-';
        if (remove)
            line.remove_prefix(1);
        auto parts = splitPath(line);
        while (parts.size() > 1 && parts.back().empty())
            parts.pop_back();
        return parts;
    }

    static bool isMachineSoftware(const std::vector<std::string_view>& parts) {
        auto root = parts.empty() ? rootNames().end() : rootNames().find(lowerAscii(parts[0]));
        return parts.size() >= 2 && root != rootNames().end() &&
               root->second == "HKEY_LOCAL_MACHINE" && lowerAscii(parts[1]) == "software";
    }

    static bool isWow64Node(const std::vector<std::string_view>& parts) {
        return isMachineSoftware(parts) && parts.size() >= 3 &&
               lowerAscii(parts[2]) == "wow6432node";
    }

    // True when a key line of `lines` names HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node or a key
    // below it: the export was taken in the 64-bit view of a 64-bit Windows registry.
    static bool holdsWow64Node(std::string_view lines) {
        bool remove = false;
        while (!lines.empty()) {
            auto line = trimmed(nextLine(lines));
            if (line.size() >= 2 && line.front() == '[' && line.back() == ']' &&
                isWow64Node(keyParts(line, remove)))
                return true;
        }
        return false;
    }

    bool keyLine(std::string_view line) {
        if (line.back() != ']')
            return fail(lineNumber_, "key line without closing bracket");
        bool remove = false;
        auto parts = keyParts(line, remove);
        if (parts.empty())
            return fail(lineNumber_, "key line without a key name");
        if (parts.size() - 1 > maxKeyDepth)
            return fail(lineNumber_, "key path deeper than the registry's 512 levels");
        auto root = rootNames().find(lowerAscii(parts.front()));
        if (root == rootNames().end())
            return fail(lineNumber_, "unknown root key \"" + std::string(parts.front()) + "\"");
        RegistryKey* key = &roots_[root->second];
        current_ = nullptr;
        // A 64-bit-view export shows the checker, a 32-bit reader, its WOW6432Node keys in
        // their place under SOFTWARE, and nothing of its other SOFTWARE keys, which only 64-bit
        // programs see.
        if (wow64View_ && isWow64Node(parts)) {
            parts.erase(parts.begin() + 2);
        } else if (wow64View_ && isMachineSoftware(parts)) {
            unseen_.values.clear();
            current_ = remove ? nullptr : &unseen_;
            return true;
        }
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (parts[i].empty())
                return fail(lineNumber_, "empty key name in path");
            if (parts[i].size() > maxKeyName)
                return fail(lineNumber_, "key name longer than 255 characters");
            auto name = lowerAscii(parts[i]);
            if (remove && i + 1 == parts.size()) {
                key->subkeys.erase(name);
                return true;
            }
            auto child = key->subkeys.find(name);
            if (child == key->subkeys.end()) {
                if (remove)
                    return true; // deleting a key that is not there makes none of its parents
                child =
                    key->subkeys.emplace(std::move(name), std::make_unique<RegistryKey>()).first;
            }
            key = child->second.get();
        }
        if (remove)
            return fail(lineNumber_, "a root key cannot be deleted");
        current_ = key;
        return true;
    }

    // Reads a quoted text starting at line[pos] == '"'; leaves pos after the closing quote.
    bool quoted(std::string_view line, std::size_t& pos, std::string& out) {
        out.clear();
        for (++pos;;) {
            // The text up to the next quote or backslash goes over in one piece.
            std::size_t stop = pos;
            while (stop < line.size() && line[stop] != '"' && line[stop] != '\\')
                ++stop;
            if (stop == line.size())
                return fail(lineNumber_, "quoted text without closing quote");
            out += line.substr(pos, stop - pos);
            pos = stop + 1;
            if (line[stop] == '"')
                return true;
            if (pos >= line.size() || (line[pos] != '\\' && line[pos] != '"'))
                return fail(lineNumber_, "unknown escape in quoted text (only \\\\ and \\\" "
                                         "are allowed)");
            out += line[pos++];
        }
    }

    bool valueLine(std::string_view line) {
        std::string name;
        std::size_t pos = 0;
        if (line.front() == '@') {
            pos = 1;
        } else if (line.front() == '"') {
            if (!quoted(line, pos, name))
                return false;
        } else {
            return fail(lineNumber_, "expected a key in brackets, a value or a comment");
        }
        if (pos >= line.size() || line[pos] != '=')
            return fail(lineNumber_, "expected = after the value name");
        if (name.size() > maxValueName)
            return fail(lineNumber_, "value name longer than 16,383 characters");
        if (!current_)
            return fail(lineNumber_, "value outside of any key");
        std::string_view data = line.substr(pos + 1);
        auto key = lowerAscii(name);
        if (data == "-") {
            current_->values.erase(key);
            return true;
        }
        RegistryValue value;
        if (!valueData(data, value))
            return false;
        value.lost = value.lost || lostLines_.contains(lineNumber_);
        current_->values[key] = std::move(value);
        return true;
    }

    bool valueData(std::string_view data, RegistryValue& value) {
        if (!data.empty() && data.front() == '"') {
            std::size_t pos = 0;
            if (!quoted(data, pos, value.data))
                return false;
            if (pos != data.size())
                return fail(lineNumber_, "unexpected text after the closing quote");
            value.type = typeString;
            value.data += '\0';
            return true;
        }
        if (data.substr(0, 6) == "dword:") {
            std::uint32_t number = 0;
            if (!parseHex32(data.substr(6), number))
                return fail(lineNumber_, "dword value needs 1 to 8 hex digits");
            value.type = typeDword;
            for (int i = 0; i < 4; ++i)
                value.data += static_cast<char>(number >> (8 * i) & 0xFF);
            return true;
        }
        if (data.substr(0, 4) == "hex:") {
            value.type = 3;
            data.remove_prefix(4);
        } else if (data.substr(0, 4) == "hex(") {
            auto close = data.find("):");
            if (close == std::string_view::npos ||
                !parseHex32(data.substr(4, close - 4), value.type))
                return fail(lineNumber_, "hex(N): needs a hex type number");
            data.remove_prefix(close + 2);
        } else {
            return fail(lineNumber_, "unknown value data (expected \"text\", dword:, hex: or -)");
        }
        return hexBytes(data, value);
    }

    bool hexBytes(std::string_view data, RegistryValue& value) {
        while (!data.empty()) {
            auto cut = data.find(',');
            auto byte = trimmed(data.substr(0, cut));
            if (byte.size() != 2 || hexDigit(byte[0]) < 0 || hexDigit(byte[1]) < 0)
                return fail(lineNumber_, "hex data must be two-digit bytes separated by commas");
            value.data += static_cast<char>(hexDigit(byte[0]) << 4 | hexDigit(byte[1]));
            if (cut == std::string_view::npos)
                break;
            data.remove_prefix(cut + 1);
            if (data.empty())
                return fail(lineNumber_, "hex data ends with a comma");
        }
        // Version 5 exports hold string types (1, 2, 7) as UTF-16 bytes; the A functions
        // answer them in the code page.
        bool stringType = value.type == 1 || value.type == 2 || value.type == 7;
        if (unicodeData_ && stringType) {
            if (value.data.size() % 2 != 0)
                return fail(lineNumber_, "UTF-16 string data has an odd number of bytes");
            std::set<int> lost;
            value.data = fromUtf16(value.data, lost);
            value.lost = !lost.empty();
        }
        return true;
    }

    RegistryRoots& roots_;
    ExportError& error_;
    RegistryKey* current_ = nullptr;
    // Where the values of keys that the checker cannot see go.
    RegistryKey unseen_;
    bool unicodeData_ = false;
    bool wow64View_ = false;
    int lineNumber_ = 1;
    // Lines of a UTF-16 export with a character that Windows-1252 lacks.
    std::set<int> lostLines_;
};

} // namespace

bool parseRegistryExport(std::string_view bytes, RegistryRoots& roots, ExportError& error) {
    return ExportReader(roots, error).read(bytes);
}

} // namespace platform
