// Fault injection for tests, as SQLite does it: arm a countdown of N, run an operation, and
// the Nth counted call from then on fails without being made. Arming N = 1, 2, ... until an
// operation finishes before the countdown does takes every failure path of that operation once.
//
// Counted: every call by which the POSIX backend reaches a file (status queries, opening,
// reading, creating, writing, setting permissions, flushing, closing a new file, renaming,
// linking), which then fails as a failing disk makes it fail (-1 with EIO), and every registry
// open and query, which then fails with errorAccessDenied, as a key that the user may not read
// makes it fail. Not counted: removing a new file that is no longer wanted and closing a file
// that was only read, which tidy up, and the directory lookups that find a name's letter case,
// which only choose the name that a counted call then uses. Only the POSIX backend implements
// these, and only tests call them.
#pragma once

namespace platform {

// The `n`th counted call from now fails (1: the next one); 0 disarms.
void armFaultCountdown(int n);
// True when the armed call has failed since the countdown was armed.
bool faultInjected();

} // namespace platform
