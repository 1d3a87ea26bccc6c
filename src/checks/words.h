// The report's words that more than one section says.
#pragma once

#include <string>

// For a folder value that readFolderValue (sys/queries.h) gives as none.
inline std::string unrepresentableFolderWords(const char* name) {
    return std::string("  The folder that \"") + name +
           "\" names has characters that the code\n"
           "  page lacks: the checker cannot name it, and checks and repairs nothing in it.\n";
}

// For a path that pathTooLong (sys/queries.h) refuses, without a line end.
inline std::string pathTooLongWords(const std::string& path) {
    return "  Path too long to check " + path;
}
