// prereq-collect: what the checks read on this workstation, written as a bundle that the
// checker replays anywhere (PREREQ_BUNDLE): registry.reg, env, drives/ and about.txt.
#pragma once

#include "platform/recorder.h"

#include <string>

// Runs the checks twice with the recording table (platform/recorder.h) in front, reporting
// nothing: as a report, and as -f, whose repairs the table refuses after they show what they
// would read (the feature files a copy takes, the folders a new file goes into).
platform::Recording recordWorkstation();

// Runs the checks as the checker would, reporting nothing and changing nothing, and writes the
// bundle of what they read into `folder`, which must be missing or empty. The one line that
// says where it wrote, or why it could not, goes into `line`. 0, or 255 when nothing was
// written: no bundle, whole or in part, is left in or beside `folder` then.
int collectBundle(const std::string& folder, std::string& line);
// The whole program, from the arguments to the exit status.
int runCollector(int argc, char** argv);
