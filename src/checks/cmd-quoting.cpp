#include "checks/cmd-quoting.h"

std::string cmdPath(std::string_view path) {
    return "\"" + std::string(path) + "\"";
}

std::string withFullPathOf(std::string_view folder, std::string_view command) {
    // "<folder>\." names the folder itself, with or without its trailing backslash.
    return "for %I in (" + cmdPath(std::string(folder) + "\\.") + ") do " + std::string(command);
}
