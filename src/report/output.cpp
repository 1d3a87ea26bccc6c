#include "report/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace report {

namespace {

// The first failed write's errno; 0 while every write has succeeded.
int writeError = 0;

std::string* collected = nullptr;
bool discarding = false;

void check(bool written) {
    if (!written && writeError == 0)
        writeError = errno != 0 ? errno : EIO;
}

} // namespace

void print(std::string_view text) {
    if (discarding)
        return;
    if (collected) {
        collected->append(text);
        return;
    }
    check(std::fwrite(text.data(), 1, text.size(), stdout) == text.size());
}

void print(long long number) {
    print(std::to_string(number));
}

void endLine() {
    if (discarding)
        return;
    if (collected) {
        collected->push_back('\n');
        return;
    }
    check(std::fputc('\n', stdout) != EOF);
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

void collectInto(std::string* into) {
    collected = into;
    discarding = false;
}

void discard() {
    discarding = true;
}

} // namespace report
