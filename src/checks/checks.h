// The check sections, in the order the driver runs them. Each records its findings through
// the report (report/report.h), adds to the tally and records what it learned in the context.
#pragma once

#include "report/context.h"

#include <array>
#include <string>

// The files the adapter's development setup adds to the IDE, in the order examined: the check
// id and the name below the IDE's feature folder.
struct FeatureFile {
    const char* id;
    const char* name;
};
extern const std::array<FeatureFile, 10> featureFiles;

void checkBaseProduct(CheckContext& context);
void checkPackages(CheckContext& context);
void checkJavaKit(CheckContext& context);
void checkNetharbor(CheckContext& context);
void checkJavaIde(CheckContext& context);
void checkGateway(CheckContext& context);
void checkHostAccess(CheckContext& context);
