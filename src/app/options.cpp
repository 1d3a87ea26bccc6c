/*
 * Sets RunOptions flags from each argument's second character, in either case, and returns the
 * arguments that set none; between -j and -x the later one wins.
 */
#include "app/run.h"

// Only an argument's second character counts: -f, /f and xf all select fix mode.
std::vector<std::string_view> parseOptions(int argc, char** argv, RunOptions& options) {
    std::vector<std::string_view> unknown;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // An empty argument is not read past its end; it and any one-character argument such as
        // "f" give '\0' and go to unknown.
        char option = argument[0] != '\0' ? argument[1] : '\0';
        switch (option) {
        case 'd':
        case 'D':
            options.debugDump = true;
            break;
        case 'f':
        case 'F':
            options.fixProblems = true;
            break;
        case 'b':
        case 'B':
            options.noPause = true;
            break;
        case 'j':
        case 'J':
            options.json = true;
            options.junit = false;
            break;
        case 'x':
        case 'X':
            options.junit = true;
            options.json = false;
            break;
        case 'h':
        case 'H':
        case '?':
            options.showHelp = true;
            break;
        default:
            unknown.push_back(argument);
        }
    }
    return unknown;
}
