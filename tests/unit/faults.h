// Fault injection, as SQLite's test VFS does it: a table of system calls (platform/system.h) put
// in front of the table in force (either backend's own, or a recording), that passes each
// call on to it until an armed countdown of N ends, and then makes the Nth counted call fail
// without passing it on, and when the fault persists every counted call after it too, as a
// disk that has gone. Arming N = 1, 2, ... until an operation finishes before the countdown
// does takes every failure path of that operation once.
//
// Counted: every call that reaches a file or a folder (status queries, opening, reading,
// creating, writing, setting attributes, flushing, closing a file that was written or flushed,
// moving, replacing, copying, taking a repair's lock, creating and moving a folder), which then
// fails as a failing disk makes it fail (errorIoDevice; a status query of the C runtime: not
// found), every registry open and query, which then fails with errorAccessDenied, as a key that the
// user may not read makes it fail, and every look-up and expansion of an environment variable,
// which then fails as a process out of memory makes it fail (ERROR_NOT_ENOUGH_MEMORY). A failing
// close still closes, as the systems do. Not counted: removing a file or a folder that is no longer
// wanted, closing a file that was only read or opened or a lock, and closing a registry key, which
// tidy up; on POSIX the directory lookups that find a name's letter case, which only choose the
// name that a counted call then uses; standard output, which the walks read; and the services that
// touch no file (the clock, sleeping, the computer's name, the system's messages, the backend's
// start).
#pragma once

#include <cstddef>

namespace faults {

// The `n`th counted call from now fails (1: the next one), and with `persistent` every one
// after it; 0 disarms and puts back the table that was in force when it was armed.
void armCountdown(int n, bool persistent = false);
// The process is killed at the `n`th step from now: that counted call and every one after it
// has no effect and fails, and no file is removed any more; files are still closed, as the
// system closes those of a process that ends. A replacement is three steps: before it, in
// the middle (the old file moved to the backup name, as Wine's ReplaceFile moves it before it
// moves the new file into place) and right after it. injected() tells whether the kill came.
void armKill(int n);
// True when the armed call has failed since the countdown was armed.
bool injected();
// How many counted calls were made since the countdown was armed.
int callsCounted();
// How many files and registry keys opened since the countdown was armed are open still.
std::size_t stillOpen();

} // namespace faults
