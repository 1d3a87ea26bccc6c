/*
 * Checks the value lines of a registry export and, given a map, decodes them into values keyed by
 * their ASCII-lowercased names. valueLine reads the name with quoted, and valueData picks the
 * data's form, passing binary data to hexBytes. Each error goes through fail, which records the
 * line and message and returns false. Without a map the same checks run, but nothing is kept, so
 * hexBytes can check bytes in blocks.
 */
#include "platform/export-values.h"

#include "platform/ascii.h"
#include "platform/export-lines.h"

#include <array>
#include <cstring>
#include <set>

namespace platform::regfile {

namespace {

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
    // At most 8 digits, so the value cannot overflow 32 bits; nine digits are refused.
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
    // In each sixteen bytes the commas must sit exactly at the masked places and every other byte
    // must be a hex digit. In the first sixteen those places are 2, 5, 8, 11 and 14, the bits of
    // 0x4924.
    for (std::size_t i = 0; i < commas.size(); ++i) {
        __m128i part = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
        // Setting bit 0x20 turns A to F into a to f, so one range test takes both cases. The
        // comparisons are signed, so bytes from 0x80 on fall in neither range.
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

} // namespace

bool ValueParser::valueLine(std::string_view line, int number, bool inKey,
                            std::map<std::string, RegistryValue>* values, bool lost) {
    line_ = number;
    std::size_t pos = 0;
    std::size_t nameSize = 0;
    name_.clear();
    // @ is the key's default value, with no name. A quoted name is copied into name_ only when
    // values are kept, but its length is counted either way, so the limit below always applies.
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
    // Data of - deletes the value. Names are matched in lowercase, so a deletion of Name removes a
    // value read as name.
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
        // Because keys are lowercased, a later line whose name differs only in case replaces the
        // earlier value. The line's own loss is joined to any loss from decoding UTF-16.
        value_.lost = value_.lost || lost;
        (*values)[lowerAscii(name_)] = std::move(value_);
        value_ = RegistryValue();
    }
    return true;
}

bool ValueParser::quoted(std::string_view line, std::size_t& pos, std::string* out,
                         std::size_t& size) {
    // For the quoted text a, backslash, quote, b, size ends at 3 and the text kept is a, quote, b.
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
        // A backslash may only be followed by another backslash or a quote, and that byte is taken
        // as it stands.
        if (pos >= line.size() || (line[pos] != '\\' && line[pos] != '"'))
            return fail(line_, "unknown escape in quoted text (only \\\\ and \\\" "
                               "are allowed)");
        if (out)
            *out += line[pos];
        ++pos;
        ++size;
    }
}

bool ValueParser::valueData(std::string_view data, RegistryValue& value, bool kept) {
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
        // Little-endian: dword:0000012c gives the bytes 2c, 01, 00, 00.
        for (int i = 0; i < 4 && kept; ++i)
            value.data += static_cast<char>(number >> (8 * i) & 0xFF);
        return true;
    }
    if (data.substr(0, 4) == "hex:") {
        value.type = 3;
        data.remove_prefix(4);
    } else if (data.substr(0, 4) == "hex(") {
        auto close = data.find("):");
        // The type is hex: hex(b): gives 11. hex(): fails, since parseHex32 refuses no digits.
        if (close == std::string_view::npos || !parseHex32(data.substr(4, close - 4), value.type))
            return fail(line_, "hex(N): needs a hex type number");
        data.remove_prefix(close + 2);
    } else {
        return fail(line_, "unknown value data (expected \"text\", dword:, hex: or -)");
    }
    return hexBytes(data, value, kept);
}

bool ValueParser::hexBytes(std::string_view data, RegistryValue& value, bool kept) {
    std::size_t count = 0;
    // Bytes that are only checked go sixteen at a time, while more follow them.
    while (!kept && data.size() > 48 && sixteenHexBytes(data.data())) {
        count += 16;
        data.remove_prefix(48);
    }
    // The last of them, sixteen or fewer, checked as sixteen after bytes of zeros.
    if (!kept && !data.empty() && data.size() < 48) {
        std::array<char, 48> padded;
        // 4f,00,1a (8 bytes) gets a comma at place 8, passes, and counts (8 + 1) / 3 = 3 bytes.
        // Data with blanks or a trailing comma fails here and falls to the loop below, which names
        // the error.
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
    // The byte count is checked even when nothing is kept. Kept data goes through fromUtf16, so
    // 41,00,00,00 becomes A and one NUL byte.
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

} // namespace platform::regfile
