#include "app/run.h"
#include "platform/platform.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    std::string error;
    if (!platform::start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 255;
    }
    return runChecker(argc, argv);
}
