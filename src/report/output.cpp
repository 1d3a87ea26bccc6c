/*
 * Writes each text to the console when output goes to one, else to the plain output stream, and
 * remembers the first failing code until finish reports it.
 */
#include "report/output.h"

#include "platform/platform.h"
#include "platform/system.h"

#include <string>

namespace report {

void Console::check(long code) {
    // Only the first nonzero code is kept, so finish reports the earliest failure.
    if (code != 0 && writeError == 0)
        writeError = code;
}

void Console::print(std::string_view text) {
    switch (platform::writeConsole(text, utf8)) {
    case platform::ConsoleWrite::written:
        return;
    case platform::ConsoleWrite::failed:
        check(platform::errorIoDevice);
        return;
    case platform::ConsoleWrite::notConsole:
        break;
    }
    check(platform::writeOutput(text));
}

void Console::print(long long number) {
    print(std::to_string(number));
}

void Console::endLine() {
    print("\n");
    flush();
}

void Console::flush() {
    check(platform::flushOutput());
}

bool Console::finish(std::string& error) {
    flush();
    if (writeError == 0)
        return true;
    error = platform::systemMessage(writeError);
    while (!error.empty() && (error.back() == '\n' || error.back() == '\r'))
        error.pop_back();
    // A code with no system message still yields a text, such as "error 5" for code 5.
    if (error.empty())
        error = "error " + std::to_string(writeError);
    return false;
}

} // namespace report
