#include "checks/cmd-quoting.h"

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
