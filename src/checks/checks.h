// The check sections, in the order the driver runs them. Each records its findings through
// the report (report/report.h), adds to the tally and records what it learned in the context.
#pragma once

#include "report/context.h"

void checkBaseProduct(CheckContext& context);
void checkPackages(CheckContext& context);
void checkJavaKit(CheckContext& context);
void checkNetharbor(CheckContext& context);
void checkJavaIde(CheckContext& context);
void checkGateway(CheckContext& context);
void checkHostAccess(CheckContext& context);
