#include "platform/registry-export.h"

#include "platform/ascii.h"
#include "platform/code-page.h"
#include "platform/name-hash.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <set>
#if !defined(_WIN32)
#include <sys/mman.h>
#endif
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

char16_t unitAt(const char* bytes) {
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
std::string fromUtf16(std::string_view bytes, std::set<int>& lostLines, int firstLine = 1) {
    std::string text(bytes.size() / 2, '\0');
    std::size_t counted = 0;
    int line = firstLine;
    std::size_t size = toCodePage(
        bytes, text.data(),
        [&](std::size_t at) {
            line += static_cast<int>(std::count(text.begin() + static_cast<long>(counted),
                                                text.begin() + static_cast<long>(at), '\n'));
            counted = at;
            lostLines.insert(line);
        },
        [](std::size_t) {});
    text.resize(size);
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

// The length of the start that `a` and `b` share.
std::size_t sharedStart(std::string_view a, std::string_view b) {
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
std::uint64_t lowerEight(std::uint64_t eight) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    std::uint64_t seven = eight & 0x7F * ones;
    std::uint64_t fromA = seven + (0x80 - 'A') * ones; // the high bit set from A on
    std::uint64_t pastZ = seven + (0x80 - 'Z' - 1) * ones;
    return eight | (fromA & ~pastZ & ~eight & 0x80 * ones) >> 2;
}

// Eight bytes at a time: reading an export compares the names of every key line's path.
bool equalsLower(std::string_view text, std::string_view lower) {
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
constexpr std::size_t maxKeyDepth = 512;
constexpr std::size_t maxKeyName = 255;
constexpr std::size_t maxValueName = 16383;

constexpr std::array<const char*, 5> rootLongNames = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER",
                                                      "HKEY_CLASSES_ROOT", "HKEY_USERS",
                                                      "HKEY_CURRENT_CONFIG"};
constexpr std::uint32_t localMachine = 0;

// The number of the root key named `name` in rootLongNames, long or short, or -1.
int rootNumber(std::string_view name) {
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
std::size_t findByte(std::string_view text, char byte) {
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

// The parts of a key line's path, [ and ] and a leading - taken away.
void keyParts(std::string_view line, bool& remove, std::vector<std::string_view>& parts) {
    line = line.substr(1, line.size() - 2);
    remove = !line.empty() && line.front() == '-';
    if (remove)
        line.remove_prefix(1);
    splitPath(line, parts);
    while (parts.size() > 1 && parts.back().empty())
        parts.pop_back();
}

// Where a key's path lies: its root key's number (-1 for none), whether under
// HKEY_LOCAL_MACHINE\SOFTWARE, and whether under its WOW6432Node.
struct KeyPlace {
    int root = -1;
    bool software = false;
    bool wow64 = false;
};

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

// True when `line` names HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node or a key below it: the
// export was taken in the 64-bit view of a 64-bit Windows registry. Any line in brackets
// tells it, wherever it stands in the export.
bool namesWow64Node(std::string_view line, std::vector<std::string_view>& parts) {
    bool remove = false;
    if (line.size() < 2 || line.front() != '[' || line.back() != ']' ||
        line.find("6432") == std::string_view::npos)
        return false;
    keyParts(line, remove, parts);
    return placeOf(parts).wow64;
}

// True when the data after the value's name is hex:, hex(N):, the only data that may
// continue on the next line. The name may hold any text, "=hex" included.
bool isHexData(std::string_view line) {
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
std::size_t wholeLines(std::string_view text) {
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

constexpr std::string_view headers[] = {"REGEDIT4", "Windows Registry Editor Version 5.00"};

// True when `start`, the first bytes of a first line, may still become a header line.
bool mayBeHeader(std::string_view start) {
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

// The index of a full export and the blocks it is read in take tens of MB, touched once. A
// first touch of a page is a fault, and on a virtual machine one of 4 KB can cost more than
// reading 20 KB of the file; so memory of a few MB or more is taken in pages of 2 MB where the
// system has them. Smaller pieces come from malloc: a page of 2 MB, mostly unused, would count
// against the reader's peak memory on a small export. (The tests of the Windows backend build
// this reader too, for small exports: there, all of it comes from malloc.)
constexpr std::size_t largePage = std::size_t(2) << 20;

#if defined(_WIN32)
constexpr std::size_t mappedFrom = std::numeric_limits<std::size_t>::max();

void* mapLarge(std::size_t) {
    throw std::bad_alloc();
}
void unmapLarge(void*, std::size_t) {}
#else
constexpr std::size_t mappedFrom = largePage;

std::size_t largeSize(std::size_t bytes) {
    return (bytes + largePage - 1) / largePage * largePage;
}

void* mapLarge(std::size_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max() / 2)
        throw std::bad_alloc();
    std::size_t size = largeSize(bytes);
    // Mapped with a page to spare, so that the memory can start on a large page's boundary.
    void* mapped = ::mmap(nullptr, size + largePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(mapped);
    std::uintptr_t aligned = (start + largePage - 1) / largePage * largePage;
    if (aligned != start)
        ::munmap(mapped, aligned - start);
    if (std::size_t after = largePage - (aligned - start))
        ::munmap(reinterpret_cast<void*>(aligned + size), after);
#if defined(MADV_HUGEPAGE)
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void unmapLarge(void* memory, std::size_t bytes) {
    if (memory)
        ::munmap(memory, largeSize(bytes));
}
#endif

void* allocateLarge(std::size_t bytes) {
    if (bytes >= mappedFrom)
        return mapLarge(bytes);
    void* small = std::malloc(std::max<std::size_t>(bytes, 1));
    if (!small)
        throw std::bad_alloc();
    return small;
}

void freeLarge(void* memory, std::size_t bytes) {
    if (bytes >= mappedFrom)
        unmapLarge(memory, bytes);
    else
        std::free(memory);
}

template <class T> struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U> LargeAllocator(const LargeAllocator<U>&) {}
    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(allocateLarge(count * sizeof(T)));
    }
    void deallocate(T* memory, std::size_t count) { freeLarge(memory, count * sizeof(T)); }
    friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }
};

template <class T> using LargeVector = std::vector<T, LargeAllocator<T>>;

// Memory grown without being filled.
class Buffer {
  public:
    explicit Buffer(std::size_t size) { grow(size); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { freeLarge(data_, size_); }

    char* data() { return data_; }
    std::size_t size() const { return size_; }
    void grow(std::size_t size) {
        char* more = static_cast<char*>(allocateLarge(size));
        if (size_ > 0)
            std::memcpy(more, data_, std::min(size, size_));
        freeLarge(data_, size_);
        data_ = more;
        size_ = size;
    }

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// The place of the first '"' or '\\' in `line` from `pos` on, or its size.
std::size_t quoteOrBackslash(std::string_view line, std::size_t pos) {
#if defined(__SSE2__)
    if (line.size() >= 16)
        return firstOf(line, pos, [](__m128i bytes) {
            return _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
        });
#endif
    while (pos < line.size() && line[pos] != '"' && line[pos] != '\\')
        ++pos;
    return pos;
}

// True when the 48 bytes at `bytes` are sixteen bytes in hex as the registry editor writes
// them: "4f,".
bool sixteenHexBytes(const char* bytes) {
#if defined(__SSE2__)
    // Where the commas are in each sixteen of the 48 bytes.
    constexpr std::array<int, 3> commas = {0x4924, 0x2492, 0x9249};
    for (std::size_t i = 0; i < commas.size(); ++i) {
        __m128i part = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
        __m128i lower = _mm_or_si128(part, _mm_set1_epi8(0x20));
        __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(part, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(part, _mm_set1_epi8('9' + 1)));
        __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
        int hex = _mm_movemask_epi8(_mm_or_si128(digit, letter));
        int comma = _mm_movemask_epi8(_mm_cmpeq_epi8(part, _mm_set1_epi8(',')));
        if (comma != commas[i] || (hex | comma) != 0xFFFF)
            return false;
    }
    return true;
#else
    for (std::size_t i = 0; i < 48; i += 3)
        if (hexDigit(bytes[i]) < 0 || hexDigit(bytes[i + 1]) < 0 || bytes[i + 2] != ',')
            return false;
    return true;
#endif
}

// Checks value lines and, given a map, puts their values in it.
class ValueParser {
  public:
    ValueParser(ExportError& error, bool unicodeData) : error_(error), unicodeData_(unicodeData) {}

    // Version 5 exports hold string data in UTF-16.
    void holdUtf16Strings() { unicodeData_ = true; }

    bool fail(int line, std::string what) {
        error_.line = line;
        error_.what = std::move(what);
        return false;
    }

    // The value line `line`, the `number`th; `inKey` when a key line came before it.
    // `lost`: a character of the line had no Windows-1252 byte.
    bool valueLine(std::string_view line, int number, bool inKey,
                   std::map<std::string, RegistryValue>* values, bool lost) {
        line_ = number;
        std::size_t pos = 0;
        std::size_t nameSize = 0;
        name_.clear();
        if (line.front() == '@') {
            pos = 1;
        } else if (line.front() == '"') {
            if (!quoted(line, pos, values ? &name_ : nullptr, nameSize))
                return false;
        } else {
            return fail(line_, "expected a key in brackets, a value or a comment");
        }
        if (pos >= line.size() || line[pos] != '=')
            return fail(line_, "expected = after the value name");
        if (nameSize > maxValueName)
            return fail(line_, "value name longer than 16,383 characters");
        if (!inKey)
            return fail(line_, "value outside of any key");
        std::string_view data = line.substr(pos + 1);
        if (data == "-") {
            if (values)
                values->erase(lowerAscii(name_));
            return true;
        }
        value_.type = 0;
        value_.data.clear();
        value_.lost = false;
        if (!valueData(data, value_, values != nullptr))
            return false;
        if (values) {
            value_.lost = value_.lost || lost;
            (*values)[lowerAscii(name_)] = std::move(value_);
            value_ = RegistryValue();
        }
        return true;
    }

    std::string joined; // a value over continuation lines

  private:
    // Reads a quoted text starting at line[pos] == '"'; leaves pos after the closing quote.
    // The text goes to `out` where there is one; `size` is told its length.
    bool quoted(std::string_view line, std::size_t& pos, std::string* out, std::size_t& size) {
        size = 0;
        for (++pos;;) {
            // The text up to the next quote or backslash goes over in one piece.
            std::size_t stop = quoteOrBackslash(line, pos);
            if (stop == line.size())
                return fail(line_, "quoted text without closing quote");
            if (out)
                *out += line.substr(pos, stop - pos);
            size += stop - pos;
            pos = stop + 1;
            if (line[stop] == '"')
                return true;
            if (pos >= line.size() || (line[pos] != '\\' && line[pos] != '"'))
                return fail(line_, "unknown escape in quoted text (only \\\\ and \\\" "
                                   "are allowed)");
            if (out)
                *out += line[pos];
            ++pos;
            ++size;
        }
    }

    bool valueData(std::string_view data, RegistryValue& value, bool kept) {
        if (!data.empty() && data.front() == '"') {
            std::size_t pos = 0, size = 0;
            if (!quoted(data, pos, kept ? &value.data : nullptr, size))
                return false;
            if (pos != data.size())
                return fail(line_, "unexpected text after the closing quote");
            value.type = typeString;
            if (kept)
                value.data += '\0';
            return true;
        }
        if (data.substr(0, 6) == "dword:") {
            std::uint32_t number = 0;
            if (!parseHex32(data.substr(6), number))
                return fail(line_, "dword value needs 1 to 8 hex digits");
            value.type = typeDword;
            for (int i = 0; i < 4 && kept; ++i)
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
                return fail(line_, "hex(N): needs a hex type number");
            data.remove_prefix(close + 2);
        } else {
            return fail(line_, "unknown value data (expected \"text\", dword:, hex: or -)");
        }
        return hexBytes(data, value, kept);
    }

    bool hexBytes(std::string_view data, RegistryValue& value, bool kept) {
        std::size_t count = 0;
        // Bytes that are only checked go sixteen at a time, while more follow them.
        while (!kept && data.size() > 48 && sixteenHexBytes(data.data())) {
            count += 16;
            data.remove_prefix(48);
        }
        // The last of them, sixteen or fewer, checked as sixteen after bytes of zeros.
        if (!kept && !data.empty() && data.size() < 48) {
            std::array<char, 48> padded;
            std::memcpy(padded.data(), "00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,", 48);
            std::memcpy(padded.data(), data.data(), data.size());
            padded[data.size()] = ',';
            if (sixteenHexBytes(padded.data())) {
                count += (data.size() + 1) / 3;
                data = {};
            }
        }
        while (!data.empty()) {
            int high = data.size() >= 2 ? hexDigit(data[0]) : -1;
            int low = high < 0 ? -1 : hexDigit(data[1]);
            // Bytes as the registry editor writes them, "4f,", taken on the shortest way.
            if (low >= 0 && data.size() >= 4 && data[2] == ',') {
                if (kept)
                    value.data += static_cast<char>(high << 4 | low);
                ++count;
                data.remove_prefix(3);
                continue;
            }
            auto cut = data.find(',');
            auto byte = trimmed(data.substr(0, cut));
            if (byte.size() != 2 || hexDigit(byte[0]) < 0 || hexDigit(byte[1]) < 0)
                return fail(line_, "hex data must be two-digit bytes separated by commas");
            if (kept)
                value.data += static_cast<char>(hexDigit(byte[0]) << 4 | hexDigit(byte[1]));
            ++count;
            if (cut == std::string_view::npos)
                break;
            data.remove_prefix(cut + 1);
            if (data.empty())
                return fail(line_, "hex data ends with a comma");
        }
        // Version 5 exports hold string types (1, 2, 7) as UTF-16 bytes; the A functions
        // answer them in the code page.
        bool stringType = value.type == 1 || value.type == 2 || value.type == 7;
        if (unicodeData_ && stringType) {
            if (count % 2 != 0)
                return fail(line_, "UTF-16 string data has an odd number of bytes");
            if (kept) {
                std::set<int> lost;
                value.data = fromUtf16(value.data, lost);
                value.lost = !lost.empty();
            }
        }
        return true;
    }

    ExportError& error_;
    bool unicodeData_;
    int line_ = 0;
    std::string name_;
    RegistryValue value_;
};

constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
// The most of an export that RegistryIndex::reserve makes room for.
constexpr std::uint64_t maxExport = std::uint64_t(1) << 30;

} // namespace

struct RegistryIndex::State {
    // A key named in an export, whether or not it exists now; its name is lower-cased.
    struct Node {
        std::uint32_t nameAt = 0; // in `names`
        std::uint32_t firstChild = none;
        std::uint32_t nextSibling = none;
        std::uint32_t lastSection = none; // the latest of the sections that give its values
        std::uint32_t children = 0;
        std::uint32_t table = none; // in `slots`, for a key with more than a few children
        std::uint16_t nameSize = 0;
        bool exists = false;
    };
    // The lines below a key line, up to the next key line: the values it gives its key.
    struct Section {
        std::uint64_t begin = 0; // in the file
        std::uint32_t size = 0;
        std::uint32_t previous = none; // the section before it of the same key
    };
    struct File {
        ReadAt again;
        std::uint32_t firstSection = 0; // its sections follow one another from there
        bool utf16 = false;
        bool unicodeData = false;
    };
    // How a node was before a change that may be taken back.
    struct Saved {
        std::uint32_t node;
        std::uint32_t lastSection;
        bool exists;
    };

    LargeVector<Node> nodes;
    LargeVector<char> names;
    // The tables of the children of keys with more than a few, one after another: each child
    // in the slot of the hash of its name, that hash in the upper half, its number in the lower
    // half. An export names a key's children one after another, so a table of its own, unlike
    // one for all keys, stays in the cache while they are looked up. A few children are found in
    // the list of their parent's children.
    LargeVector<std::uint64_t> slots;
    static constexpr std::uint64_t empty = ~std::uint64_t{0};
    // Where the tables that keys outgrew are, by the power of two of their size: a new table
    // takes one of them before new memory.
    std::array<std::vector<std::uint32_t>, 32> spareTables;
    static constexpr std::uint32_t fewChildren = 16;
    LargeVector<Section> sections;
    std::vector<File> files;
    std::array<bool, rootLongNames.size()> named = {};
    std::map<std::uint32_t, std::unique_ptr<RegistryKey>> opened;
    std::vector<Saved> journal;
    bool journaling = false;
    std::uint32_t firstNew = 0; // the first key that the export being read named

    State() {
        nodes.resize(rootLongNames.size());
        for (Node& root : nodes)
            root.exists = true;
    }

    // The names that an export gives a key's children are whoever wrote it chose.
    NameHash nameHash;

    std::uint32_t hashOf(std::string_view lower) const {
        return static_cast<std::uint32_t>(nameHash(lower));
    }

    std::string_view nameOf(std::uint32_t node) const {
        return {names.data() + nodes[node].nameAt, nodes[node].nameSize};
    }

    bool isNamed(std::uint32_t node, std::string_view lower) const {
        return nodes[node].nameSize == lower.size() && nameOf(node) == lower;
    }

    // The size of the table of a key's `children`, more than a few: at most three quarters full.
    static std::uint32_t tableSize(std::uint32_t children) {
        return std::bit_ceil(children + children / 3 + 1);
    }

    std::uint32_t find(std::uint32_t parent, std::string_view lower) const {
        return find(parent, lower, hashOf(lower));
    }

    // The child of `parent` named `lower`, made when there is none.
    std::uint32_t findOrAdd(std::uint32_t parent, std::string_view lower) {
        std::uint32_t hash = hashOf(lower);
        std::uint32_t child = find(parent, lower, hash);
        return child != none ? child : add(parent, lower, hash);
    }

    std::uint32_t find(std::uint32_t parent, std::string_view lower, std::uint32_t hash) const {
        const Node& node = nodes[parent];
        if (node.table == none) {
            for (std::uint32_t child = node.firstChild; child != none;
                 child = nodes[child].nextSibling)
                if (isNamed(child, lower))
                    return child;
            return none;
        }
        const std::uint64_t* table = slots.data() + node.table;
        std::uint32_t mask = tableSize(node.children) - 1;
        for (std::uint32_t i = hash & mask; table[i] != empty; i = (i + 1) & mask) {
            auto number = static_cast<std::uint32_t>(table[i]);
            if (table[i] >> 32 == hash && isNamed(number, lower))
                return number;
        }
        return none;
    }

    // Puts a child's `slot` (its hash and number) in its parent's table.
    void place(std::uint32_t parent, std::uint64_t slot) {
        std::uint64_t* table = slots.data() + nodes[parent].table;
        std::uint32_t mask = tableSize(nodes[parent].children) - 1;
        std::uint32_t i = static_cast<std::uint32_t>(slot >> 32) & mask;
        while (table[i] != empty)
            i = (i + 1) & mask;
        table[i] = slot;
    }

    std::uint32_t add(std::uint32_t parent, std::string_view lower, std::uint32_t hash) {
        if (names.size() + lower.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::bad_alloc();
        auto number = static_cast<std::uint32_t>(nodes.size());
        Node node;
        node.nameAt = static_cast<std::uint32_t>(names.size());
        node.nameSize = static_cast<std::uint16_t>(lower.size());
        node.nextSibling = nodes[parent].firstChild;
        names.insert(names.end(), lower.begin(), lower.end());
        nodes.push_back(node);
        nodes[parent].firstChild = number;
        // The children of a key with more than a few are found through its table, made anew
        // as it fills.
        std::uint32_t children = ++nodes[parent].children;
        std::uint64_t slot = std::uint64_t{hash} << 32 | number;
        if (children <= fewChildren)
            return number;
        std::uint32_t old = nodes[parent].table;
        if (old != none && tableSize(children) == tableSize(children - 1)) {
            place(parent, slot);
            return number;
        }
        std::uint32_t size = tableSize(children);
        std::vector<std::uint32_t>& spare = spareTables[std::countr_zero(size)];
        if (!spare.empty()) {
            nodes[parent].table = spare.back();
            spare.pop_back();
            std::fill_n(slots.begin() + nodes[parent].table, size, empty);
        } else {
            if (slots.size() + size > none)
                throw std::bad_alloc();
            nodes[parent].table = static_cast<std::uint32_t>(slots.size());
            slots.resize(slots.size() + size, empty);
        }
        place(parent, slot);
        if (old == none) {
            for (std::uint32_t child = node.nextSibling; child != none;
                 child = nodes[child].nextSibling)
                place(parent, std::uint64_t{hashOf(nameOf(child))} << 32 | child);
        } else {
            // The old table's slots hold their hashes.
            for (std::uint32_t i = old; i < old + tableSize(children - 1); ++i)
                if (slots[i] != empty)
                    place(parent, slots[i]);
            spareTables[std::countr_zero(tableSize(children - 1))].push_back(old);
        }
        return number;
    }

    // Makes room at once for the keys of an export of `bytes`, generously: memory that is
    // reserved and never used costs nothing, and an index that grows is copied each time.
    void reserve(std::uint64_t bytes) {
        auto keys = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, maxExport) / 256);
        makeRoom(nodes, keys);
        makeRoom(sections, keys);
        makeRoom(names, keys * 16);
        makeRoom(slots, keys * 2);
    }

    // At least doubled when it grows, so that many small exports are not copied each time.
    template <class T> static void makeRoom(LargeVector<T>& items, std::size_t more) {
        if (items.capacity() - items.size() < more)
            items.reserve(std::max(items.size() + more, 2 * items.capacity()));
    }

    // Keeps how `node` was, when it may have to be taken back. A key first named by this
    // export needs nothing kept: it was not there before.
    void save(std::uint32_t node) {
        if (journaling && node < firstNew)
            journal.push_back({node, nodes[node].lastSection, nodes[node].exists});
    }

    // Takes back the changes of this export to the keys under HKEY_LOCAL_MACHINE\SOFTWARE.
    void rollBack() {
        for (auto saved = journal.rbegin(); saved != journal.rend(); ++saved) {
            nodes[saved->node].exists = saved->exists;
            nodes[saved->node].lastSection = saved->lastSection;
        }
        journal.clear();
        std::vector<std::uint32_t> left = {find(localMachine, "software")};
        while (!left.empty() && left.back() != none) {
            std::uint32_t node = left.back();
            left.pop_back();
            if (node >= firstNew) {
                nodes[node].exists = false;
                nodes[node].lastSection = none;
            }
            for (std::uint32_t child = nodes[node].firstChild; child != none;
                 child = nodes[child].nextSibling)
                left.push_back(child);
        }
    }

    void remove(std::uint32_t top) {
        std::vector<std::uint32_t> left = {top};
        while (!left.empty()) {
            std::uint32_t node = left.back();
            left.pop_back();
            save(node);
            nodes[node].exists = false;
            nodes[node].lastSection = none;
            for (std::uint32_t child = nodes[node].firstChild; child != none;
                 child = nodes[child].nextSibling)
                if (nodes[child].exists)
                    left.push_back(child);
        }
    }

    // Reads the values of `key` from its sections into `values`.
    bool readValues(std::uint32_t key, std::map<std::string, RegistryValue>& values);
};

namespace {

using State = RegistryIndex::State;

// Reads the values of one section.
class SectionReader {
  public:
    SectionReader(std::map<std::string, RegistryValue>& values, const std::set<int>& lostLines,
                  bool unicodeData)
        : parser_(error_, unicodeData), values_(values), lostLines_(lostLines) {}

    bool keyLine(std::string_view, int, const char*, const char*) { return false; }
    bool valueLine(std::string_view line, int number) {
        return parser_.valueLine(line, number, true, &values_, lostLines_.contains(number));
    }
    void piece(std::string_view) {}
    bool fail(int line, std::string what) { return parser_.fail(line, std::move(what)); }
    std::string& joined() { return parser_.joined; }

  private:
    ExportError error_;
    ValueParser parser_;
    std::map<std::string, RegistryValue>& values_;
    const std::set<int>& lostLines_;
};

// Reads one export through from start to end: checks every line, and notes each key in the
// index with the place of its values.
class Scanner {
  public:
    Scanner(State& state, ExportError& error) : state_(state), error_(error) {}

    bool scan(const ReadNext& next, ReadAt again, std::size_t block);

    bool keyLine(std::string_view line, int number, const char* start, const char* next);
    bool valueLine(std::string_view line, int number) {
        return parser_.valueLine(line, number, current_ != Current::none, nullptr, false);
    }
    void piece(std::string_view line) {
        if (namesWow64Node(line, parts_))
            wow64Seen();
    }
    bool fail(int line, std::string what) { return parser_.fail(line, std::move(what)); }
    std::string& joined() { return parser_.joined; }

  private:
    // Which view the export is taken in: the 32-bit one until a line names WOW6432Node. A
    // line that would be left out in the 64-bit view and is wrong in the other one leaves it
    // open until the end, with that line's error in `pending_`.
    enum class View { normal, undecided, wow64 };
    enum class Current { none, unseen, key };

    void wow64Seen();
    std::size_t sameParts(std::string_view line) const;
    void forgetChain();
    bool createKey(std::uint32_t root, int number, const char* next, std::size_t same);
    bool deleteKey(std::uint32_t root, int number);
    std::uint64_t fileOffset(const char* at) const;
    bool closeSection(const char* end, int number);
    bool readBlock(std::string_view text, bool atEnd);

    State& state_;
    ExportError& error_;
    ValueParser parser_{error_, false};
    View view_ = View::normal;
    ExportError pending_;
    bool lookingOnly_ = false; // past an error, for a line that decides the view
    bool midLine_ = false;     // the text read so far ends inside a line
    Current current_ = Current::none;
    std::uint32_t open_ = none; // the section being read
    std::uint32_t file_ = 0;
    bool utf16_ = false;
    int number_ = 2;
    std::vector<std::string_view> parts_;
    std::string lower_;
    // The keys of the last key line that made one, from its root on.
    std::vector<std::uint32_t> chain_;
    // That line as written, and where its path lies, while chain_ holds the keys of its parts.
    std::string chainLine_;
    KeyPlace chainPlace_;
    // Where the text being read stands in the file: its first byte, and in a UTF-16 export
    // the places of the '?' that stand for two code units.
    const char* textBase_ = nullptr;
    std::uint64_t fileBase_ = 0;
    std::vector<std::size_t> pairs_;
};

std::uint64_t Scanner::fileOffset(const char* at) const {
    auto offset = static_cast<std::uint64_t>(at - textBase_);
    if (!utf16_)
        return fileBase_ + offset;
    auto pairs = std::lower_bound(pairs_.begin(), pairs_.end(), offset) - pairs_.begin();
    return fileBase_ + 2 * (offset + static_cast<std::uint64_t>(pairs));
}

void Scanner::wow64Seen() {
    if (view_ == View::normal) {
        state_.rollBack();
        forgetChain();
    }
    view_ = View::wow64;
    state_.journal.clear();
}

bool Scanner::closeSection(const char* end, int number) {
    if (open_ == none)
        return true;
    State::Section& section = state_.sections[open_];
    open_ = none;
    std::uint64_t size = fileOffset(end) - section.begin;
    if (size > none)
        return fail(number, "the values of a key take more than 4 GB");
    section.size = static_cast<std::uint32_t>(size);
    return true;
}

bool Scanner::keyLine(std::string_view line, int number, const char* start, const char* next) {
    if (!closeSection(start, number))
        return false;
    if (line.back() != ']')
        return fail(number, "key line without closing bracket");
    bool remove = false;
    keyParts(line, remove, parts_);
    std::size_t same = sameParts(line);
    KeyPlace place = same >= 3 ? chainPlace_ : placeOf(parts_);
    if (place.wow64)
        wow64Seen();
    if (parts_.empty())
        return fail(number, "key line without a key name");
    if (parts_.size() - 1 > maxKeyDepth)
        return fail(number, "key path deeper than the registry's 512 levels");
    int root = place.root;
    if (root < 0)
        return fail(number, "unknown root key \"" + std::string(parts_.front()) + "\"");
    state_.named[static_cast<std::size_t>(root)] = true;
    current_ = Current::none;
    // A 64-bit-view export shows the checker, a 32-bit reader, its WOW6432Node keys in
    // their place under SOFTWARE, and nothing of its other SOFTWARE keys, which only 64-bit
    // programs see.
    bool software = place.software;
    if (view_ != View::normal && place.wow64) {
        parts_.erase(parts_.begin() + 2);
        same = 0;
    } else if (view_ != View::normal && software) {
        current_ = remove ? Current::none : Current::unseen;
        return true;
    }
    // Until the view is known, what a SOFTWARE key line changes can be taken back.
    state_.journaling = view_ == View::normal && software;
    auto top = static_cast<std::uint32_t>(root);
    bool done = remove ? deleteKey(top, number) : createKey(top, number, next, same);
    state_.journaling = false;
    if (done && !remove) {
        // A line whose parts were moved up is not the line its keys were made from.
        if (view_ != View::normal && place.wow64) {
            chainLine_.clear();
        } else {
            chainLine_.assign(line);
            chainPlace_ = place;
        }
    }
    if (done || !(view_ == View::normal && software))
        return done;
    pending_ = error_;
    error_ = ExportError();
    state_.rollBack();
    forgetChain();
    view_ = View::undecided;
    current_ = remove ? Current::none : Current::unseen;
    return true;
}

// How many of the parts of the key line `line` (in parts_) begin the line that chain_ was
// made from too, written the same: those ending in a backslash before the two lines part.
std::size_t Scanner::sameParts(std::string_view line) const {
    std::size_t shared = sharedStart(line, chainLine_);
    std::size_t same = 0;
    for (; same < parts_.size(); ++same) {
        auto end =
            static_cast<std::size_t>(parts_[same].data() + parts_[same].size() - line.data());
        if (end >= shared || line[end] != '\\')
            break;
    }
    return same;
}

void Scanner::forgetChain() {
    chain_.clear();
    chainLine_.clear();
}

// Makes the key of parts_ and its parents; the first `same` parts are those of chain_.
bool Scanner::createKey(std::uint32_t root, int number, const char* next, std::size_t same) {
    for (std::size_t i = 1; i < parts_.size(); ++i) {
        if (parts_[i].empty())
            return fail(number, "empty key name in path");
        if (parts_[i].size() > maxKeyName)
            return fail(number, "key name longer than 255 characters");
    }
    // An export names a key's parents before it and its siblings one after another: the
    // keys of the key line before, still there, are found again without a search.
    if (chain_.empty() || chain_.front() != root)
        chain_.assign(1, root);
    std::uint32_t key = root;
    for (std::size_t i = 1; i < parts_.size(); ++i) {
        if (i < chain_.size() && (i < same || equalsLower(parts_[i], state_.nameOf(chain_[i])))) {
            key = chain_[i];
            continue;
        }
        chain_.resize(i);
        lower_.assign(parts_[i]);
        for (char& c : lower_)
            c = lowerAscii(c);
        std::uint32_t child = state_.findOrAdd(key, lower_);
        if (!state_.nodes[child].exists) {
            state_.save(child);
            state_.nodes[child].exists = true;
        }
        key = child;
        chain_.push_back(key);
    }
    chain_.resize(parts_.size());
    state_.save(key);
    State::Section section;
    section.begin = fileOffset(next);
    section.previous = state_.nodes[key].lastSection;
    open_ = static_cast<std::uint32_t>(state_.sections.size());
    state_.sections.push_back(section);
    state_.nodes[key].lastSection = open_;
    current_ = Current::key;
    return true;
}

bool Scanner::deleteKey(std::uint32_t root, int number) {
    std::uint32_t key = root;
    for (std::size_t i = 1; i < parts_.size(); ++i) {
        if (parts_[i].empty())
            return fail(number, "empty key name in path");
        if (parts_[i].size() > maxKeyName)
            return fail(number, "key name longer than 255 characters");
        lower_.assign(parts_[i]);
        for (char& c : lower_)
            c = lowerAscii(c);
        std::uint32_t child = state_.find(key, lower_);
        bool there = child != none && state_.nodes[child].exists;
        if (there && i + 1 == parts_.size()) {
            state_.remove(child);
            forgetChain();
        }
        // Deleting a key that is not there makes none of its parents.
        if (!there || i + 1 == parts_.size())
            return true;
        key = child;
    }
    return fail(number, "a root key cannot be deleted");
}

// Reads the lines of `text`, the end of the export when `atEnd`; past an error whose view is
// undecided, only looks for a line that names WOW6432Node. False to stop: with an error.
bool Scanner::readBlock(std::string_view text, bool atEnd) {
    if (!lookingOnly_) {
        if (readLines(text, number_, *this)) {
            return !atEnd || closeSection(text.data() + text.size(), number_);
        }
        if (view_ != View::undecided)
            return false;
        // This error holds in the 64-bit view; the other view's error came first.
        lookingOnly_ = true;
    } else if (midLine_) {
        auto cut = text.find('\n');
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
    }
    while (!text.empty()) {
        auto cut = text.find('\n');
        if (namesWow64Node(trimmed(text.substr(0, cut)), parts_))
            return false;
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
    }
    return true;
}

bool Scanner::scan(const ReadNext& next, ReadAt again, std::size_t block) {
    file_ = static_cast<std::uint32_t>(state_.files.size());
    state_.files.push_back(
        {std::move(again), static_cast<std::uint32_t>(state_.sections.size()), false, false});
    state_.journal.clear();
    state_.firstNew = static_cast<std::uint32_t>(state_.nodes.size());
    Buffer buffer(std::max<std::size_t>(block, 4)); // room for a byte-order mark
    Buffer text(0);                                 // of a UTF-16 export, in the code page
    std::size_t have = 0;
    std::size_t plain = 0; // the first bytes of the text, known to hold no line feed
    bool atEnd = false, started = false, headerRead = false;
    for (;;) {
        while (!atEnd && have < buffer.size()) {
            std::size_t got = 0;
            if (long code = next(buffer.data() + have, buffer.size() - have, &got)) {
                error_.readError = code;
                return false;
            }
            atEnd = got == 0;
            have += got;
        }
        if (!started) {
            started = true;
            std::size_t mark = 0;
            if (have >= 2 && buffer.data()[0] == '\xFF' && buffer.data()[1] == '\xFE')
                mark = 2;
            else if (std::string_view(buffer.data(), have).starts_with("\xEF\xBB\xBF"))
                mark = 3;
            utf16_ = mark == 2;
            state_.files[file_].utf16 = utf16_;
            std::memmove(buffer.data(), buffer.data() + mark, have - mark);
            have -= mark;
            fileBase_ = mark;
        }
        std::string_view raw(buffer.data(), have);
        if (utf16_) {
            pairs_.clear();
            if (text.size() < have / 2)
                text.grow(have / 2);
            std::size_t size = toCodePage(
                raw, text.data(), [](std::size_t) {},
                [&](std::size_t at) { pairs_.push_back(at); });
            raw = std::string_view(text.data(), size);
        }
        textBase_ = raw.data();
        std::size_t feed = raw.find('\n', plain);
        std::size_t from = 0;
        if (!headerRead) {
            if (raw.empty() && atEnd)
                return fail(0, "empty file, not a registry export");
            if (feed == std::string_view::npos && !atEnd && mayBeHeader(raw)) {
                plain = raw.size();
                buffer.grow(buffer.size() * 8);
                continue;
            }
            auto header = trimmed(raw.substr(0, feed));
            if (header == headers[1])
                parser_.holdUtf16Strings();
            else if (header != headers[0])
                return fail(1, "not a registry export (the first line must be REGEDIT4 or "
                               "Windows Registry Editor Version 5.00)");
            state_.files[file_].unicodeData = header == headers[1];
            headerRead = true;
            from = feed == std::string_view::npos ? raw.size() : feed + 1;
        }
        std::size_t usable = atEnd                            ? raw.size()
                             : feed == std::string_view::npos ? 0
                                                              : std::max(wholeLines(raw), from);
        std::string_view lines = raw.substr(from, usable - from);
        // A line longer than the buffer that can only be wrong is refused at once: a file of
        // zeros after its header is not read to its end.
        bool unfinished = lines.empty() && !atEnd &&
                          raw.find('\n', std::max(usable, plain)) == std::string_view::npos;
        if (unfinished) {
            std::string_view rest = raw.substr(usable);
            auto first = rest.find_first_not_of(" \t");
            if (first != std::string_view::npos &&
                std::string_view(";[@\"\r").find(rest[first]) == std::string_view::npos)
                lines = rest;
        }
        if (!readBlock(lines, atEnd))
            return false;
        if (atEnd)
            break;
        if (lines.empty() && from == 0) {
            // Eightfold: an export has few lines this long, and one too long for the memory
            // there is shows before much of it is read.
            plain = unfinished ? raw.size() : 0;
            buffer.grow(buffer.size() * 8);
            continue;
        }
        plain = 0;
        midLine_ = !lines.empty() && lines.back() != '\n';
        std::uint64_t used = fileOffset(lines.data() + lines.size()) - fileBase_;
        std::memmove(buffer.data(), buffer.data() + used, have - used);
        have -= static_cast<std::size_t>(used);
        fileBase_ += used;
    }
    if (view_ == View::undecided) {
        // Nothing named WOW6432Node: the line that the 64-bit view leaves out is wrong.
        error_ = pending_;
        return false;
    }
    state_.journal.clear();
    return true;
}

} // namespace

bool State::readValues(std::uint32_t key, std::map<std::string, RegistryValue>& values) {
    std::vector<std::uint32_t> order;
    for (std::uint32_t s = nodes[key].lastSection; s != none; s = sections[s].previous)
        order.push_back(s);
    std::string bytes;
    for (auto s = order.rbegin(); s != order.rend(); ++s) {
        const Section& section = sections[*s];
        // The last file whose sections begin at or before this one.
        const File& file = *std::prev(std::upper_bound(
            files.begin(), files.end(), *s,
            [](std::uint32_t at, const File& file) { return at < file.firstSection; }));
        bytes.resize(static_cast<std::size_t>(section.size));
        std::size_t got = 0;
        if (file.again(section.begin, bytes.data(), bytes.size(), &got) != 0 || got != bytes.size())
            return false;
        // Every line was checked as the export was read: numbers serve here only to tell the
        // lines with lost characters.
        std::set<int> lostLines;
        int first = 1;
        std::string text = file.utf16 ? fromUtf16(bytes, lostLines, first) : std::string();
        SectionReader reader(values, lostLines, file.unicodeData);
        if (!readLines(file.utf16 ? std::string_view(text) : std::string_view(bytes), first,
                       reader))
            return false;
    }
    return true;
}

RegistryIndex::RegistryIndex() : state_(std::make_unique<State>()) {}
RegistryIndex::~RegistryIndex() = default;

bool RegistryIndex::add(const ReadNext& next, ReadAt again, ExportError& error, std::size_t block) {
    return Scanner(*state_, error).scan(next, std::move(again), block);
}

void RegistryIndex::reserve(std::uint64_t bytes) {
    state_->reserve(bytes);
}

RegistryIndex::Key RegistryIndex::root(std::string_view name) const {
    auto number = std::find(rootLongNames.begin(), rootLongNames.end(), name);
    return static_cast<Key>(number - rootLongNames.begin());
}

std::optional<RegistryIndex::Key> RegistryIndex::child(Key parent, std::string_view name) const {
    std::uint32_t key = state_->find(parent, lowerAscii(name));
    if (key == none || !state_->nodes[key].exists)
        return std::nullopt;
    return key;
}

RegistryKey* RegistryIndex::values(Key key) {
    auto& opened = state_->opened[key];
    if (!opened) {
        auto read = std::make_unique<RegistryKey>();
        if (!state_->readValues(key, read->values))
            return nullptr;
        opened = std::move(read);
    }
    return opened.get();
}

bool RegistryIndex::copyInto(RegistryRoots& roots) {
    std::vector<std::pair<std::uint32_t, RegistryKey*>> left;
    for (std::uint32_t n = 0; n < rootLongNames.size(); ++n)
        if (state_->named[n])
            left.emplace_back(n, &roots[rootLongNames[n]]);
    while (!left.empty()) {
        auto [node, key] = left.back();
        left.pop_back();
        if (!state_->readValues(node, key->values))
            return false;
        for (std::uint32_t child = state_->nodes[node].firstChild; child != none;
             child = state_->nodes[child].nextSibling) {
            if (!state_->nodes[child].exists)
                continue;
            auto& made = key->subkeys[std::string(state_->nameOf(child))];
            made = std::make_unique<RegistryKey>();
            left.emplace_back(child, made.get());
        }
    }
    return true;
}

ReadNext readingOf(std::string_view bytes) {
    return [bytes, read = std::size_t(0)](char* data, std::size_t size, std::size_t* got) mutable {
        *got = std::min(size, bytes.size() - read);
        std::memcpy(data, bytes.data() + read, *got);
        read += *got;
        return 0L;
    };
}

ReadAt readingAgainOf(std::string_view bytes) {
    return [bytes](std::uint64_t offset, char* data, std::size_t size, std::size_t* got) {
        auto at = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes.size()));
        *got = std::min(size, bytes.size() - at);
        std::memcpy(data, bytes.data() + at, *got);
        return 0L;
    };
}

bool parseRegistryExport(std::string_view bytes, RegistryRoots& roots, ExportError& error,
                         std::size_t block) {
    RegistryIndex index;
    index.reserve(bytes.size());
    return index.add(readingOf(bytes), readingAgainOf(bytes), error, block) &&
           index.copyInto(roots);
}

} // namespace platform
