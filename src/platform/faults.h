// Fault injection for tests, as SQLite does it: arm a countdown of N, run an operation, and
// the Nth counted system call from then on fails as a failing disk makes it fail (-1 with
// EIO) without being made. Arming N = 1, 2, ... until an operation finishes before the
// countdown does takes every failure path of that operation once.
//
// Counted so far: the calls by which the POSIX backend writes files (opening a file for
// writing, creating, writing, setting permissions, flushing, renaming, linking). Only the
// POSIX backend implements these, and only tests call them.
#pragma once

namespace platform {

// The `n`th counted call from now fails (1: the next one); 0 disarms.
void armFaultCountdown(int n);
// True when the armed call has failed since the countdown was armed.
bool faultInjected();

} // namespace platform
