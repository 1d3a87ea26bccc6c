#include "app/run.h"
#include "report/output.h"

// Only an argument's second character counts: -f, /f and xf all select fix mode.
void parseOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        char option = argument[0] != '\0' ? argument[1] : '\0';
        switch (option) {
        case 'd':
        case 'D':
            runOptions.debugDump = true;
            break;
        case 'f':
        case 'F':
            runOptions.fixProblems = true;
            break;
        case 'b':
        case 'B':
            runOptions.noPause = true;
            break;
        case 'h':
        case 'H':
        case '?':
            runOptions.showHelp = true;
            break;
        default:
            report::print("  Unknown command line option: ");
            report::print(argument);
            report::endLine();
        }
    }
}
