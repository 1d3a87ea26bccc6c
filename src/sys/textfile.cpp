#include "sys/queries.h"

std::optional<std::string> readTextFile(const std::string& path) {
    auto text = platform::readFile(path.c_str());
    if (!text)
        return std::nullopt;
    // Drops the carriage return of each CR LF in place, moving the text between them down,
    // so that a large file is not held twice.
    std::size_t kept = 0;
    std::size_t from = 0;
    for (;;) {
        std::size_t carriageReturn = text->find("\r\n", from);
        std::size_t end = carriageReturn == std::string::npos ? text->size() : carriageReturn;
        if (kept != from)
            std::char_traits<char>::move(text->data() + kept, text->data() + from, end - from);
        kept += end - from;
        if (carriageReturn == std::string::npos)
            break;
        from = carriageReturn + 1;
    }
    text->resize(kept);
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
