/*
 * Converts UTF-16 export text to Windows-1252 and records the lines that lost characters. Also
 * splits a key line into path parts, which placeOf then sets under a root key, SOFTWARE and
 * WOW6432Node. The remaining functions find hex data that may continue, the end of whole lines,
 * and a possible header.
 */
#include "platform/export-lines.h"

#include "platform/code-page.h"

#include <algorithm>

namespace platform::regfile {

namespace {

// The number of the root key named `name` in rootLongNames, long or short, or -1.
int rootNumber(std::string_view name) {
    // Lowercase long and short names, each with the index of its long name in rootLongNames.
    // equalsLower lowers only `name`, so these entries must stay lowercase.
    static constexpr std::array<std::pair<const char*, int>, 10> names = {{
        {"hkey_local_machine", 0},
        {"hklm", 0},
        {"hkey_current_user", 1},
        {"hkcu", 1},
        {"hkey_classes_root", 2},
        {"hkcr", 2},
        {"hkey_users", 3},
        {"hku", 3},
        {"hkey_current_config", 4},
        {"hkcc", 4},
    }};
    for (const auto& [lower, number] : names)
        if (equalsLower(name, lower))
            return number;
    return -1;
}

// An empty path gives no parts, and a trailing backslash adds no empty part. A leading backslash,
// or two in a row, yields an empty part.
void splitPath(std::string_view path, std::vector<std::string_view>& parts) {
    parts.clear();
    while (!path.empty()) {
        auto cut = findByte(path, '\\');
        parts.push_back(path.substr(0, cut));
        if (cut == std::string_view::npos)
            break;
        path.remove_prefix(cut + 1);
    }
}

} // namespace

char toCp1252(char16_t unit) {
    // Windows-1252 matches UTF-16 below 0x80 and from 0xA0 to 0xFF. Only 0x80 to 0x9F needs the
    // table, where index i is byte 0x80 + i.
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return static_cast<char>(unit);
    for (std::size_t i = 0; i < cp1252High.size(); ++i)
        if (cp1252High[i] == unit)
            return static_cast<char>(0x80 + i);
    return '?';
}

std::string fromUtf16(std::string_view bytes, std::set<int>& lostLines, int firstLine) {
    std::string text(bytes.size() / 2, '\0');
    std::size_t counted = 0;
    int line = firstLine;
    std::size_t size = toCodePage(
        bytes, text.data(),
        [&](std::size_t at) {
            // Newlines are counted only since the last lost place, so the text is scanned once
            // however many characters are lost.
            line += static_cast<int>(std::count(text.begin() + static_cast<long>(counted),
                                                text.begin() + static_cast<long>(at), '\n'));
            counted = at;
            lostLines.insert(line);
        },
        [](std::size_t) {});
    text.resize(size);
    return text;
}

void keyParts(std::string_view line, bool& remove, std::vector<std::string_view>& parts) {
    line = line.substr(1, line.size() - 2);
    remove = !line.empty() && line.front() == '-';
    if (remove)
        line.remove_prefix(1);
    splitPath(line, parts);
    // Trailing empty parts, from doubled backslashes before the ], are dropped, but the first part
    // is always kept.
    while (parts.size() > 1 && parts.back().empty())
        parts.pop_back();
}

KeyPlace placeOf(const std::vector<std::string_view>& parts) {
    KeyPlace place;
    if (parts.empty())
        return place;
    place.root = rootNumber(parts[0]);
    place.software = place.root == static_cast<int>(localMachine) && parts.size() >= 2 &&
                     equalsLower(parts[1], "software");
    place.wow64 = place.software && parts.size() >= 3 && equalsLower(parts[2], "wow6432node");
    return place;
}

bool namesWow64Node(std::string_view line, std::vector<std::string_view>& parts) {
    bool remove = false;
    if (line.size() < 2 || line.front() != '[' || line.back() != ']' ||
        line.find("6432") == std::string_view::npos)
        return false;
    keyParts(line, remove, parts);
    return placeOf(parts).wow64;
}

bool isHexData(std::string_view line) {
    std::size_t pos = 1;
    // Expects a non-empty line. A backslash in a quoted name takes the next byte with it, so an
    // escaped quote doesn't end the name; after @, data starts at 1.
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

std::size_t wholeLines(std::string_view text) {
    // Take the text a, newline, b, backslash, newline: the line b is continued, so this steps back
    // and returns 2. A text without a newline, or whose every line is continued, gives 0.
    std::size_t end = text.rfind('\n');
    while (end != std::string_view::npos) {
        std::size_t before = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        std::size_t start = before == std::string_view::npos ? 0 : before + 1;
        std::string_view line = trimmed(text.substr(start, end - start));
        if (line.empty() || line.back() != '\\')
            return end + 1;
        end = before;
    }
    return 0;
}

bool mayBeHeader(std::string_view start) {
    // Any prefix of a header, the empty one included, may still grow into it. A whole header
    // followed only by spaces, tabs or a carriage return also counts; REGEDIT4x does not.
    while (!start.empty() && isBlank(start.front()))
        start.remove_prefix(1);
    for (std::string_view header : headers) {
        if (header.starts_with(start))
            return true;
        if (start.starts_with(header) &&
            start.find_first_not_of(" \t\r", header.size()) == std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace platform::regfile
