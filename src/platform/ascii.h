// Letter case as Windows ignores it in the names and paths the checker compares: only the
// ASCII letters A to Z become a to z; every other byte stays, whatever the code page.
#pragma once

#include <string>
#include <string_view>

inline char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = lowerAscii(c);
    return lower;
}
