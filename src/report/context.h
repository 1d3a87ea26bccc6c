// The state of one run: its options, what the sections learned and what later sections read,
// and the records of its findings, from which the tally is computed. The driver owns it and
// lends it to each section in turn.
#pragma once

#include "report/record.h"

#include <string>
#include <string_view>
#include <vector>

namespace report {
class View;
}

struct RunOptions {
    bool fixProblems = false;
    bool debugDump = false;
    bool noPause = false;
    bool showHelp = false;
    bool json = false;
    bool junit = false; // -x; of -j and -x, the one given last counts
};

struct ProblemTally {
    int qixRuntime = 0;
    int qixDevelopment = 0;
    int lumCommunication = 0;
    int sovCommunication = 0;
    int appcCommunication = 0;
};

struct CheckContext {
    RunOptions options;
    std::string diagnosticLog;

    // Effective values, lower-cased by the environment snapshot.
    std::string classPathValue;
    std::string pathValue;
    std::string includeValue;
    std::string libValue;

    // Install facts; empty while not learned.
    std::string baseDir;
    std::string serverStatus;
    std::string serverSdkStatus;
    std::string adapterRuntimeStatus;
    std::string adapterSdkStatus;
    std::string javaHome;
    std::string ideVersion;
    std::string ideDir;
    std::string gatewayDir;

    // What later sections need of earlier ones, set where it is found.
    // The adapter SDK's status is neither empty (no packages key) nor "Not installed" (its value
    // missing, empty, unreadable or reading so): the IDE's feature files are checked only then.
    bool adapterSdkInstalled = false;
    int snaServerCount = 0; // Server definitions with Protocol = SNA

    // The tally, the repair hint's count and the exit status are functions of it
    // (report/report.h).
    report::RunRecord record;
    // What observes the run (report/view.h); the driver sets them, and none may be set.
    std::vector<report::View*> views;
};

// True when `sought` occurs in `list` as one run of bytes. Both sides are expected in lower
// case; an empty `sought` is never contained.
bool pathListContains(std::string_view list, std::string_view sought);

// The exit status of the run whose records `context` holds: its problems of the QIX
// categories.
int exitStatus(const CheckContext& context);
