/*
 * Prepares the process, then runs the collector and returns its exit status.
 */
#include "app/collect.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    platform::prepareProcess();
    return runCollector(argc, argv);
}
