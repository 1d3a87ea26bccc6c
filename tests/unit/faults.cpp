/*
 * Counts calls through a table of system calls that is put in front of whichever table was in
 * force, and makes the nth counted call fail with an error code instead of reaching the table
 * below. armCountdown resets all the shared state and installs the table, and arming with zero
 * puts the earlier table back. In kill mode the failing call also makes later counted calls fail
 * and skips removals, as if the process had died partway through. Opened files and keys are
 * tracked so a test can check that each one was closed.
 */
#include "faults.h"

#include "platform/system.h"

#include <set>

namespace faults {

namespace {

using namespace platform;

// Calls left until the failure; zero means disarmed, and then due() neither counts nor fails.
int countdown = 0;
// When set, each counted call after the one that fired fails too.
bool persists = false;
// Calls that used up the countdown since arming; it stops rising once the countdown has fired.
int counted = 0;
bool fired = false;
// In kill mode: the countdown ends in the kill, after which nothing has any effect.
bool killing = false;
bool killed = false;

constexpr long errorNotEnoughMemory = 8;
// Files that a write or a flush went to since they were opened: closing them is counted.
std::set<FileHandle> written;
// Files and registry keys opened and not yet closed.
std::multiset<FileHandle> openFiles;
std::multiset<KeyHandle> openKeys;

// The table in force when the countdown was armed, which this one is put in front of: the
// backend's own, or another test table, or a recording.
const SystemCalls* under = nullptr;

// Only valid while armed, because the functions that use it are only installed after under is set.
const SystemCalls& below() {
    return *under;
}

// True when the countdown ends at this call, which must then fail instead of being made, or
// has ended in a kill or a fault that persists before.
bool due() {
    // Trace for armCountdown(3): calls one and two bring countdown to 2 and 1 and return false,
    // call three brings it to 0, sets fired and returns true, and counted is 3.
    if (killed || (fired && persists))
        return true;
    if (countdown == 0)
        return false;
    ++counted;
    if (--countdown > 0)
        return false;
    fired = true;
    killed = killing;
    return true;
}

long status(const char* path, FileStatus* status) {
    return due() ? errorIoDevice : below().status(path, status);
}

long linkStatus(const char* path, FileStatus* status) {
    return due() ? errorIoDevice : below().linkStatus(path, status);
}

long exists(const char* path) {
    return due() ? errorFileNotFound : below().exists(path);
}

long open(const char* path, OpenMode mode, FileHandle* file) {
    if (due())
        return errorIoDevice;
    long code = below().open(path, mode, file);
    if (code == 0)
        openFiles.insert(*file);
    return code;
}

long read(FileHandle file, char* data, std::size_t size, std::size_t* got) {
    return due() ? errorIoDevice : below().read(file, data, size, got);
}

long write(FileHandle file, const char* data, std::size_t size, std::size_t* put) {
    // Recorded before the countdown check, so even a failed write makes the later close a counted
    // call.
    written.insert(file);
    return due() ? errorIoDevice : below().write(file, data, size, put);
}

long flush(FileHandle file) {
    written.insert(file);
    return due() ? errorIoDevice : below().flush(file);
}

long close(FileHandle file) {
    if (auto opened = openFiles.find(file); opened != openFiles.end())
        openFiles.erase(opened);
    // Only closing a file that was written to or flushed uses the countdown, and erasing it first
    // keeps a second close from counting. The close is still passed down so the handle is
    // released, but the error is reported.
    bool counted = written.erase(file) > 0 && due();
    long code = below().close(file);
    return counted ? errorIoDevice : code;
}

long setAttributes(const char* path, std::uint32_t attributes) {
    return due() ? errorIoDevice : below().setAttributes(path, attributes);
}

long move(const char* from, const char* to) {
    return due() ? errorIoDevice : below().move(from, to);
}

long replace(const char* from, const char* to, const char* backup) {
    // In kill mode the replace becomes three counted steps, so a kill can land before anything
    // moved, after the target was moved to the backup, or after the replace finished.
    if (!killing)
        return due() ? errorIoDevice : below().replace(from, to, backup);
    if (due())
        return errorIoDevice;
    if (due()) {
        below().move(to, backup);
        return errorIoDevice;
    }
    long code = below().replace(from, to, backup);
    return due() ? errorIoDevice : code;
}

void remove(const char* path) {
    // After a kill, removals are skipped so that leftover files stay on disk for the test to
    // inspect.
    if (!killed)
        below().remove(path);
}

long lock(const char* target, FileHandle* lock) {
    if (due())
        return errorIoDevice;
    long code = below().lock(target, lock);
    if (code == 0)
        openFiles.insert(*lock);
    return code;
}

long copy(const char* from, const char* to) {
    return due() ? errorIoDevice : below().copy(from, to);
}

long openKey(RootKey root, const char* path, KeyHandle* key) {
    if (due())
        return errorAccessDenied;
    long code = below().openKey(root, path, key);
    if (code == 0)
        openKeys.insert(*key);
    return code;
}

long queryValue(KeyHandle key, const char* name, unsigned char* data, std::uint32_t* size) {
    return due() ? errorAccessDenied : below().queryValue(key, name, data, size);
}

long queryStored(KeyHandle key, const char* name, std::uint32_t* type, std::string* data) {
    return due() ? errorAccessDenied : below().queryStored(key, name, type, data);
}

long makeFolder(const char* path) {
    return due() ? errorIoDevice : below().makeFolder(path);
}

long moveFolder(const char* from, const char* to) {
    return due() ? errorIoDevice : below().moveFolder(from, to);
}

long closeKey(KeyHandle key) {
    if (auto opened = openKeys.find(key); opened != openKeys.end())
        openKeys.erase(opened);
    return below().closeKey(key);
}

long environmentValue(const char* name, std::string* value, bool* lost) {
    return due() ? errorNotEnoughMemory : below().environmentValue(name, value, lost);
}

long expandEnvironment(const char* text, std::string* expanded, bool* lost) {
    return due() ? errorNotEnoughMemory : below().expandEnvironment(text, expanded, lost);
}

// What touches no file passes through.
void removeFolder(const char* path) {
    below().removeFolder(path);
}

ConsoleWrite writeConsole(std::string_view text, bool utf8) {
    return below().writeConsole(text, utf8);
}

long writeOutput(const char* data, std::size_t size) {
    return below().writeOutput(data, size);
}

long flushOutput() {
    return below().flushOutput();
}

bool start(std::string& error) {
    return below().start(error);
}

std::time_t clock() {
    return below().clock();
}

void sleep(unsigned milliseconds) {
    below().sleep(milliseconds);
}

std::string computerName() {
    return below().computerName();
}

std::string message(long code) {
    return below().message(code);
}

// Made anew each time it is armed: it has a copy only where the table below has one.
const SystemCalls& failing() {
    // Rebuilt on each call so that the copy entry follows whether the current table below has one.
    static SystemCalls calls;
    calls = {
        status,
        linkStatus,
        exists,
        open,
        read,
        write,
        flush,
        close,
        setAttributes,
        move,
        replace,
        below().copy ? copy : nullptr,
        remove,
        lock,
        openKey,
        queryValue,
        closeKey,
        queryStored,
        makeFolder,
        moveFolder,
        removeFolder,
        environmentValue,
        expandEnvironment,
        writeConsole,
        writeOutput,
        flushOutput,
        start,
        clock,
        sleep,
        computerName,
        message,
    };
    return calls;
}

} // namespace

void armCountdown(int n, bool persistent) {
    countdown = n;
    persists = persistent;
    counted = 0;
    fired = false;
    killing = false;
    killed = false;
    written.clear();
    openFiles.clear();
    openKeys.clear();
    // Disarming reinstalls the table that was underneath, passing null instead when that table was
    // the native one.
    if (n == 0) {
        if (under)
            useSystemCalls(under == &nativeCalls() ? nullptr : under);
        under = nullptr;
        return;
    }
    // A table that is already under is kept when re-arming while armed, so the failing table never
    // ends up in front of itself.
    if (!under)
        under = &systemCalls();
    useSystemCalls(&failing());
}

void armKill(int n) {
    armCountdown(n);
    // Set after armCountdown because armCountdown clears it. Arming with zero leaves kill mode
    // off.
    killing = n != 0;
}

bool injected() {
    return fired;
}

int callsCounted() {
    return counted;
}

std::size_t stillOpen() {
    // Multisets, so a handle value that was opened twice and closed once still counts as open.
    return openFiles.size() + openKeys.size();
}

} // namespace faults
