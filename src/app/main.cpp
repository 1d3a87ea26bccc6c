/*
 * Program entry: prepares the process, then returns runChecker's exit status.
 */
#include "app/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    platform::prepareProcess();
    return runChecker(argc, argv);
}
