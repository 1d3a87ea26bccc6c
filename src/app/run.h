// The run driver: options, the fixed sequence of check sections, and the end of a run.
#pragma once

#include "report/context.h"

void parseOptions(int argc, char** argv);
void snapshotEnvironment(CheckContext& context);
// Writes a section heading, flushes, and waits 211 ms unless -b was given.
void printSectionHeading(const char* heading);
void printDebugDump(const CheckContext& context);
void waitForEnter();
// Everything after the platform has started; returns the exit status.
int runChecker(int argc, char** argv);
