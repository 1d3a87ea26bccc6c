// The state that one run shares: options, process-wide counters, and the check context
// that the driver lends to each section in turn.
#pragma once

#include <string>
#include <string_view>

struct RunOptions {
    bool fixProblems = false;
    bool debugDump = false;
    bool noPause = false;
    bool showHelp = false;
    bool json = false;
};

// Held once per process: the repair routines receive only paths and reach these directly.
extern RunOptions runOptions;
extern int fixableCount;
extern int snaServerCount;

struct ProblemTally {
    int qixRuntime = 0;
    int qixDevelopment = 0;
    int lumCommunication = 0;
    int sovCommunication = 0;
    int appcCommunication = 0;
};

struct CheckContext {
    std::string diagnosticLog;

    // Effective values, lower-cased by the environment snapshot.
    std::string classPathValue;
    std::string pathValue;
    std::string includeValue;
    std::string libValue;

    // Install facts; empty while not learned.
    std::string baseLevel;
    std::string baseDir;
    std::string serverStatus;
    std::string serverSdkStatus;
    std::string adapterRuntimeStatus;
    std::string adapterSdkStatus;
    std::string javaVersion;
    std::string javaHome;
    std::string netharborVersion;
    std::string ideVersion;
    std::string ideDir;
    std::string gatewayVersion;
    std::string gatewayDir;

    ProblemTally tally;
};

// True when `sought` occurs in `list` as one run of bytes. Both sides are expected in lower
// case; an empty `sought` is never contained.
bool pathListContains(std::string_view list, std::string_view sought);

void printSummary(const CheckContext& context);
int exitStatus(const CheckContext& context);
