// A problem's remedy made concrete for the workstation: the catalog's words and command with
// each placeholder whose value the run read replaced by that value, so that an administrator
// need not look up what the checker already knew.
#pragma once

#include "checks/ids.h"
#include "report/record.h"

#include <optional>
#include <string>
#include <vector>

struct ConcreteRemedy {
    std::string text;
    // None where the catalog has no command, or where a value that it would name cannot stand
    // on a cmd.exe command line (checks/cmd-quoting.h): the words then serve.
    std::optional<std::string> command;
    // The lines of the client configuration file that mend it, when they do.
    std::vector<std::string> configLines;
};

// From the run's records alone: each value is a fact of the check that read it.
ConcreteRemedy concreteRemedy(CheckId check, const report::RunRecord& record);
