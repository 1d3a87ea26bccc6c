#include "report/output.h"

#include <cstdio>
#include <string>

namespace report {

void print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void print(long long number) {
    print(std::to_string(number));
}

void endLine() {
    std::fputc('\n', stdout);
    flush();
}

void flush() {
    std::fflush(stdout);
}

} // namespace report
