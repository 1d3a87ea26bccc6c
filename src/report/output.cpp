#include "report/output.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace report {

namespace {

// The first failed write's errno; 0 while every write has succeeded.
int writeError = 0;

std::string* collected = nullptr;
bool json = false;

void check(bool written) {
    if (!written && writeError == 0)
        writeError = errno != 0 ? errno : EIO;
}

} // namespace

void print(std::string_view text) {
    if (collected) {
        collected->append(text);
        return;
    }
    switch (platform::writeConsole(text, json)) {
    case platform::ConsoleWrite::written:
        return;
    case platform::ConsoleWrite::failed:
        errno = EIO;
        check(false);
        return;
    case platform::ConsoleWrite::notConsole:
        break;
    }
    check(std::fwrite(text.data(), 1, text.size(), stdout) == text.size());
}

void print(long long number) {
    print(std::to_string(number));
}

void endLine() {
    if (collected) {
        collected->push_back('\n');
        return;
    }
    print("\n");
    flush();
}

void flush() {
    if (!collected)
        check(std::fflush(stdout) == 0);
}

bool finish(std::string& error) {
    flush();
    if (writeError == 0)
        return true;
    error = std::strerror(writeError);
    return false;
}

void startOutput(bool inJson) {
    json = inJson;
    collected = nullptr;
    writeError = 0;
}

bool jsonView() {
    return json;
}

void collectInto(std::string* into) {
    collected = json ? into : nullptr;
}

} // namespace report
