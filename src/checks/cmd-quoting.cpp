#include "checks/cmd-quoting.h"

#include "platform/platform.h"
#include "platform/system.h"

namespace {

// A character that a command must not hold (cmd-quoting.h).
bool refused(char32_t c) {
    return c == '"' || c == '%' || c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

} // namespace

bool typedAsItIs(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = lead < 0x80    ? 1
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC0 ? 2
                                            : 0;
        // Text that is not UTF-8 cannot be told apart from what it hides.
        if (length == 0 || length > utf8.size() - i)
            return false;
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        if (refused(code))
            return false;
        i += length;
    }
    return true;
}

bool commandMayName(std::string_view folder) {
    bool drive = folder.size() >= 3 && folder[1] == ':' && folder[2] == '\\' &&
                 ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'));
    return drive && platform::onLocalDrive(folder) &&
           folder.find_first_of("*?") == std::string_view::npos;
}

// Built by appending: GCC 12 warns of an overlap (-Wrestrict) in "text" + std::string&&.
std::string cmdPath(std::string_view path) {
    std::string argument = "\"";
    argument.append(path).append("\"");
    return argument;
}

std::string withFullPathOf(std::string_view folder, std::string_view command) {
    // "<folder>\." names the folder itself, with or without its trailing backslash.
    std::string loop = "for %I in (";
    loop.append(cmdPath(std::string(folder) + "\\.")).append(") do ").append(command);
    return loop;
}
