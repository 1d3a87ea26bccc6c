// The one place that includes <windows.h>; the Windows backend includes this instead, so that
// the same trimmed set of declarations is seen everywhere and min/max stay the standard ones.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
