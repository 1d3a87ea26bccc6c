// The run driver: options, the fixed sequence of check sections, and the end of a run.
#pragma once

#include "report/context.h"

#include <string_view>
#include <vector>

// Sets `options` from the arguments; returns the arguments that select none, in order.
std::vector<std::string_view> parseOptions(int argc, char** argv, RunOptions& options);
// The environment snapshot and every section in turn, into `context`: the checks of a run.
void checkWorkstation(CheckContext& context);
// The whole run, from the arguments to the exit status: 255 when the platform cannot start,
// the report cannot be written or memory runs out, each said in one line on standard error.
int runChecker(int argc, char** argv);
