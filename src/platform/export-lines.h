// The text of a registry export as its reader scans it: UTF-16 taken to the code page, lines
// handed out one by one, the paths of key lines and the header. Small and hot: most of it is
// here to be inlined into the reader's loop.
#pragma once

#include "platform/ascii.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::regfile {

// A UTF-16 code unit in Windows-1252, or '?'.
char toCp1252(char16_t unit);

inline bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
inline bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

inline char16_t unitAt(const char* bytes) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[0]) |
                                 static_cast<unsigned char>(bytes[1]) << 8);
}

// UTF-16LE code units to Windows-1252, written to `out`, which has room for a byte a code
// unit: a surrogate pair, or half of one alone, becomes '?', as does a character that the code
// page lacks. `lost` is told where after `out` each such '?' is, and `pair` where each that
// stands for two code units is. Returns the number of bytes written.
template <class Lost, class Pair>
std::size_t toCodePage(std::string_view bytes, char* out, Lost lost, Pair pair) {
    char* const first = out;
    const char* in = bytes.data();
    const char* const end = in + bytes.size() / 2 * 2;
    while (in != end) {
        // Nearly all of an export is ASCII, taken many code units at a time where it can be.
#if defined(__SSE2__)
        while (end - in >= 32) {
            __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
            __m128i beyond =
                _mm_and_si128(_mm_or_si128(low, high), _mm_set1_epi16(static_cast<short>(0xFF80)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(beyond, _mm_setzero_si128())) != 0xFFFF)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
            out += 16;
            in += 32;
        }
#endif
        if constexpr (std::endian::native == std::endian::little) {
            while (end - in >= 8) {
                std::uint64_t units;
                std::memcpy(&units, in, 8);
                if (units & 0xFF80FF80FF80FF80u)
                    break;
                out[0] = static_cast<char>(units);
                out[1] = static_cast<char>(units >> 16);
                out[2] = static_cast<char>(units >> 32);
                out[3] = static_cast<char>(units >> 48);
                out += 4;
                in += 8;
            }
        }
        while (in != end && in[1] == 0 && static_cast<unsigned char>(in[0]) < 0x80) {
            *out++ = in[0];
            in += 2;
        }
        if (in == end)
            break;
        char16_t before = in == bytes.data() ? 0 : unitAt(in - 2);
        char16_t unit = unitAt(in);
        in += 2;
        auto at = static_cast<std::size_t>(out - first);
        if (isLowSurrogate(unit) && isHighSurrogate(before)) {
            pair(at - 1); // the pair's '?' is written
            continue;
        }
        char byte = isHighSurrogate(unit) || isLowSurrogate(unit) ? '?' : toCp1252(unit);
        if (byte == '?')
            lost(at);
        *out++ = byte;
    }
    return static_cast<std::size_t>(out - first);
}

// UTF-16LE code units to Windows-1252, as toCodePage. The number of each line where a
// character was lost, counted from `firstLine`, goes into `lostLines`.
std::string fromUtf16(std::string_view bytes, std::set<int>& lostLines, int firstLine = 1);

inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

inline std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The length of the start that `a` and `b` share.
inline std::size_t sharedStart(std::string_view a, std::string_view b) {
    std::size_t size = std::min(a.size(), b.size());
    std::size_t at = 0;
#if defined(__SSE2__)
    for (; size - at >= 16; at += 16) {
        __m128i same =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + at)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + at)));
        if (auto mask = static_cast<unsigned>(_mm_movemask_epi8(same)); mask != 0xFFFF)
            return at + static_cast<std::size_t>(std::countr_zero(~mask));
    }
#endif
    while (at < size && a[at] == b[at])
        ++at;
    return at;
}

// Eight bytes with the ASCII letters A to Z in them made a to z, as lowerAscii does.
inline std::uint64_t lowerEight(std::uint64_t eight) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    std::uint64_t seven = eight & 0x7F * ones;
    std::uint64_t fromA = seven + (0x80 - 'A') * ones; // the high bit set from A on
    std::uint64_t pastZ = seven + (0x80 - 'Z' - 1) * ones;
    return eight | (fromA & ~pastZ & ~eight & 0x80 * ones) >> 2;
}

// Eight bytes at a time: reading an export compares the names of every key line's path.
inline bool equalsLower(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size())
        return false;
    std::size_t at = 0;
    for (; text.size() - at >= 8; at += 8) {
        std::uint64_t eight = 0, expected = 0;
        std::memcpy(&eight, text.data() + at, 8);
        std::memcpy(&expected, lower.data() + at, 8);
        if (lowerEight(eight) != expected)
            return false;
    }
    for (; at < text.size(); ++at)
        if (lowerAscii(text[at]) != lower[at])
            return false;
    return true;
}

// What no Windows registry can hold ("Registry element size limits", Microsoft Learn,
// learn.microsoft.com/windows/win32/sysinfo/registry-element-size-limits): a tree 512 levels
// deep, key names of 255 characters (enforced for each name in a path; that page says the
// limit holds for the whole path, which Windows does not apply), value names of 16,383
// characters. Refusing deeper paths up front also bounds the tree's depth.
inline constexpr std::size_t maxKeyDepth = 512;
inline constexpr std::size_t maxKeyName = 255;
inline constexpr std::size_t maxValueName = 16383;

inline constexpr std::array<const char*, 5> rootLongNames = {
    "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT", "HKEY_USERS",
    "HKEY_CURRENT_CONFIG"};
inline constexpr std::uint32_t localMachine = 0;

#if defined(__SSE2__)
// Sixteen bytes at a time, for a text of at least sixteen: the place of the first byte from
// `at` on for which `found` (of sixteen bytes, the mask of those wanted) holds, or the text's
// size. The last sixteen bytes are taken ending at the text's end, with those before `at`
// left out, so that no byte past the text is read and no byte is looked at one at a time.
template <class Found> std::size_t firstOf(std::string_view text, std::size_t at, Found found) {
    auto maskAt = [&](std::size_t from) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
        return static_cast<unsigned>(_mm_movemask_epi8(found(bytes)));
    };
    for (; text.size() - at >= 16; at += 16)
        if (unsigned mask = maskAt(at))
            return at + static_cast<std::size_t>(std::countr_zero(mask));
    if (at == text.size())
        return at;
    std::size_t last = text.size() - 16;
    unsigned mask = maskAt(last) >> (at - last);
    return mask == 0 ? text.size() : at + static_cast<std::size_t>(std::countr_zero(mask));
}
#endif

// The place of the first `byte` in `text`, or npos: quicker than a call to memchr for the
// short lines and key names that most of an export is.
inline std::size_t findByte(std::string_view text, char byte) {
#if defined(__SSE2__)
    if (text.size() >= 16) {
        std::size_t at = firstOf(
            text, 0, [byte](__m128i bytes) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(byte)); });
        return at == text.size() ? std::string_view::npos : at;
    }
#endif
    for (std::size_t at = 0; at < text.size(); ++at)
        if (text[at] == byte)
            return at;
    return std::string_view::npos;
}

// The parts of a key line's path, [ and ] and a leading - taken away.
void keyParts(std::string_view line, bool& remove, std::vector<std::string_view>& parts);

// Where a key's path lies: its root key's number (-1 for none), whether under
// HKEY_LOCAL_MACHINE\SOFTWARE, and whether under its WOW6432Node.
struct KeyPlace {
    int root = -1;
    bool software = false;
    bool wow64 = false;
};

KeyPlace placeOf(const std::vector<std::string_view>& parts);

// True when `line` names HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node or a key below it: the
// export was taken in the 64-bit view of a 64-bit Windows registry. Any line in brackets
// tells it, wherever it stands in the export.
bool namesWow64Node(std::string_view line, std::vector<std::string_view>& parts);

// True when the data after the value's name is hex:, hex(N):, the only data that may
// continue on the next line. The name may hold any text, "=hex" included.
bool isHexData(std::string_view line);

// Hands each line of `text`, numbered from `number` on, to `reader`: key lines, value lines
// (binary data over continuation lines joined into one) and each continuation line alone.
// Blank lines and comments are skipped. `text` must not end inside a value that continues.
template <class Reader> bool readLines(std::string_view text, int& number, Reader& reader) {
    while (!text.empty()) {
        const char* start = text.data();
        auto cut = findByte(text, '\n');
        std::string_view line = trimmed(text.substr(0, cut));
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
        int first = number++;
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (!reader.keyLine(line, first, start, text.data()))
                return false;
            continue;
        }
        if (line.back() != '\\' || !isHexData(line)) {
            if (!reader.valueLine(line, first))
                return false;
            continue;
        }
        // Binary data continues on the next line after a trailing backslash, until a
        // continuation brings a quote (a look at each piece once keeps this linear).
        std::string& joined = reader.joined();
        joined.assign(line);
        bool quoteAdded = false;
        while (joined.back() == '\\' && !quoteAdded) {
            if (text.empty())
                return reader.fail(first, "continuation line missing at end of file");
            joined.pop_back();
            cut = findByte(text, '\n');
            std::string_view piece = trimmed(text.substr(0, cut));
            text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
            ++number;
            reader.piece(piece);
            joined += piece;
            quoteAdded = piece.find('"') != std::string_view::npos;
        }
        if (!reader.valueLine(joined, first))
            return false;
    }
    return true;
}

// The length of the lines at the start of `text` that can be read by themselves: whole lines,
// the last of them not continued on the next one.
std::size_t wholeLines(std::string_view text);

inline constexpr std::string_view headers[] = {"REGEDIT4", "Windows Registry Editor Version 5.00"};

// True when `start`, the first bytes of a first line, may still become a header line.
bool mayBeHeader(std::string_view start);

} // namespace platform::regfile
