/*
 * Reads a file as lines, dropping the carriage return of each CR LF as pieces arrive from
 * platform::readFile, writes text with each line feed as CR LF through platform::replaceFile, and
 * splits text in memory into lines with their offsets.
 */
#include "sys/queries.h"

#include <algorithm>

bool readTextLines(const std::string& path, std::uint64_t limit,
                   const std::function<void(std::string_view)>& take,
                   platform::FileVersion* version) {
    // A line that began in an earlier piece of the file: the only part ever copied.
    std::string partial;
    // Only a carriage return just before the line feed goes, so "old\rmac" stays one line.
    auto takeEnded = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        take(line);
    };
    auto takePiece = [&](std::string_view piece) {
        for (auto end = piece.find('\n'); end != std::string_view::npos; end = piece.find('\n')) {
            if (partial.empty()) {
                takeEnded(piece.substr(0, end));
            } else {
                partial += piece.substr(0, end);
                takeEnded(partial);
                partial.clear();
            }
            piece.remove_prefix(end + 1);
        }
        // The tail after the last line feed waits for the next piece.
        partial += piece;
    };
    bool read = platform::readFile(path.c_str(), limit, takePiece, version);
    if (!read)
        return false;
    // A last line without a line feed keeps a carriage return at its end.
    if (!partial.empty())
        take(partial);
    return true;
}

platform::ReplaceResult replaceTextFile(const std::string& path, const std::string& text,
                                        const platform::FileVersion* read, long* error) {
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }
    return platform::replaceFile(path.c_str(), bytes, read, error);
}

void forEachLine(std::string_view text,
                 const std::function<bool(std::size_t start, std::string_view line)>& take) {
    for (std::size_t start = 0; start < text.size();) {
        // Without a further line feed, min turns npos into the text's end, and start then passes
        // it: "a\nb" gives (0,"a") and (2,"b").
        std::size_t end = std::min(text.find('\n', start), text.size());
        if (!take(start, text.substr(start, end - start)))
            return;
        start = end + 1;
    }
}
