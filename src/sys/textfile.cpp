#include "sys/queries.h"

std::optional<std::string> readTextFile(const std::string& path) {
    auto bytes = platform::readFile(path.c_str());
    if (!bytes)
        return std::nullopt;
    std::string text;
    text.reserve(bytes->size());
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        char c = (*bytes)[i];
        if (c == '\r' && i + 1 < bytes->size() && (*bytes)[i + 1] == '\n')
            continue;
        text += c;
    }
    return text;
}

platform::ReplaceResult replaceTextFile(const std::string& path, const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }
    return platform::replaceFile(path.c_str(), bytes);
}
