// The check sections, in the order the driver runs them. Each prints its part of the
// report, adds to the tally and records what it learned in the context.
#pragma once

#include "report/context.h"
