#include "report/context.h"

RunOptions runOptions;
int fixableCount = 0;
int snaServerCount = 0;

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool pathListContains(std::string_view list, std::string_view sought) {
    return !sought.empty() && list.find(sought) != std::string_view::npos;
}
