#include "report/output.h"

#include "platform/platform.h"
#include "platform/system.h"

#include <string>

namespace report {

namespace {

// Where the report goes: the state of standard output for one run.
struct Sink {
    // The first failed write's error code; 0 while every write has succeeded.
    long writeError = 0;
    // Where the JSON view records what is printed; null: standard output.
    std::string* collected = nullptr;
    bool json = false;
};

Sink sink;

void check(long code) {
    if (code != 0 && sink.writeError == 0)
        sink.writeError = code;
}

} // namespace

void startOutput(bool json) {
    sink = {};
    sink.json = json;
}

bool jsonView() {
    return sink.json;
}

void print(std::string_view text) {
    if (sink.collected) {
        sink.collected->append(text);
        return;
    }
    switch (platform::writeConsole(text, sink.json)) {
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

void print(long long number) {
    print(std::to_string(number));
}

void endLine() {
    if (sink.collected) {
        sink.collected->push_back('\n');
        return;
    }
    print("\n");
    flush();
}

void flush() {
    if (!sink.collected)
        check(platform::flushOutput());
}

bool finish(std::string& error) {
    flush();
    if (sink.writeError == 0)
        return true;
    error = platform::systemMessage(sink.writeError);
    while (!error.empty() && (error.back() == '\n' || error.back() == '\r'))
        error.pop_back();
    if (error.empty())
        error = "error " + std::to_string(sink.writeError);
    return false;
}

void collectInto(std::string* into) {
    sink.collected = sink.json ? into : nullptr;
}

} // namespace report
