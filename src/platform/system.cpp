#include "platform/system.h"

#include "platform/ascii.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace platform {

namespace {

const SystemCalls* inFront = nullptr;

} // namespace

std::string ownName(const std::string& target, char role) {
    auto end = target.find_last_of("\\/:");
    std::string folder = end == std::string::npos ? std::string() : target.substr(0, end + 1);
    // Tied to the target's name, in any letter case, by a short sum of it (FNV-1a), so that a
    // later run finds the file again; short, so that a Windows path that fits the A functions'
    // limit of MAX_PATH keeps fitting: ~pq, three hexadecimal digits, the role, .tmp, no
    // longer than the names of the files repaired.
    std::uint32_t sum = 2166136261u;
    for (char c : lowerAscii(target.substr(folder.size())))
        sum = (sum ^ static_cast<unsigned char>(c)) * 16777619u;
    const char digits[] = "0123456789abcdef";
    std::string name = "~pq";
    for (int shift = 8; shift >= 0; shift -= 4)
        name += digits[(sum >> shift) & 0xF];
    return folder + name + role + ".tmp";
}

bool isDeviceName(std::string_view path) {
    // Compared in one form: lower case, backslashes.
    std::string name = lowerAscii(path);
    std::replace(name.begin(), name.end(), '/', '\\');
    if (name.starts_with("\\\\.\\"))
        return true;
    if (name.starts_with("\\\\?\\")) {
        std::string_view rest = std::string_view(name).substr(4);
        bool drive = rest.size() >= 2 && rest[0] >= 'a' && rest[0] <= 'z' && rest[1] == ':';
        if (!drive && !rest.starts_with("unc\\"))
            return true;
    }
    auto start = name.find_last_of('\\');
    std::string_view last =
        std::string_view(name).substr(start == std::string::npos ? 0 : start + 1);
    if (start == std::string::npos && last.size() >= 2 && last[1] == ':')
        last.remove_prefix(2);
    // "nul.txt" and "com1:" are the devices too; blanks before the dot do not count.
    last = last.substr(0, last.find_first_of(".:"));
    while (!last.empty() && last.back() == ' ')
        last.remove_suffix(1);
    static const char* const devices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* device : devices)
        if (last == device)
            return true;
    return last.size() == 4 && (last.starts_with("com") || last.starts_with("lpt")) &&
           last[3] >= '1' && last[3] <= '9';
}

RepairLock::~RepairLock() {
    if (handle_ != noFile)
        systemCalls().close(handle_);
}

long RepairLock::takeSystem(const std::string& path) {
    if (handle_ != noFile)
        systemCalls().close(std::exchange(handle_, noFile));
    FileHandle handle = noFile;
    long code = systemCalls().lock(path.c_str(), &handle);
    if (code == 0)
        handle_ = handle;
    return code;
}

bool onLocalDrive(std::string_view path) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 2 && separator(path[0]) && separator(path[1]))
        return false;
    // The system's own namespace (\??\C:\x, \??\pipe\x), which Windows passes on as it is.
    if (path.size() >= 4 && separator(path[0]) && path.substr(1, 2) == "??" && separator(path[3]))
        return false;
    while (!path.empty()) {
        auto end = std::find_if(path.begin(), path.end(), separator);
        if (isDeviceName(std::string_view(path.begin(), end)))
            return false;
        path.remove_prefix(static_cast<std::size_t>(end - path.begin()) + (end != path.end()));
    }
    return true;
}

bool start(std::string& error) {
    return systemCalls().start(error);
}

std::string systemMessage(long code) {
    return systemCalls().message(code);
}

void sleepMilliseconds(unsigned milliseconds) {
    systemCalls().sleep(milliseconds);
}

std::time_t timeNow() {
    return systemCalls().clock();
}

std::string computerName() {
    return systemCalls().computerName();
}

const SystemCalls& systemCalls() {
    return inFront ? *inFront : nativeCalls();
}

void useSystemCalls(const SystemCalls* calls) {
    inFront = calls;
}

long openKey(RootKey root, const char* path, KeyHandle* key) {
    return systemCalls().openKey(root, path, key);
}

long queryValue(KeyHandle key, const char* name, unsigned char* data, std::uint32_t* size) {
    return systemCalls().queryValue(key, name, data, size);
}

long closeKey(KeyHandle key) {
    return systemCalls().closeKey(key);
}

long environmentValue(const char* name, std::string* value, bool* lost) {
    return systemCalls().environmentValue(name, value, lost);
}

long expandEnvironment(const char* text, std::string* expanded, bool* lost) {
    return systemCalls().expandEnvironment(text, expanded, lost);
}

ConsoleWrite writeConsole(std::string_view text, bool utf8) {
    return systemCalls().writeConsole(text, utf8);
}

long writeOutput(std::string_view data) {
    return systemCalls().writeOutput(data.data(), data.size());
}

long flushOutput() {
    return systemCalls().flushOutput();
}

long writeAll(FileHandle file, std::string_view data) {
    while (!data.empty()) {
        std::size_t put = 0;
        if (long code = systemCalls().write(file, data.data(), data.size(), &put))
            return code;
        if (put == 0 || put > data.size())
            return errorIoDevice;
        data.remove_prefix(put);
    }
    return 0;
}

std::string backupName(const std::string& path) {
    return ownName(path, 'b');
}

bool readWholeFile(const char* path, std::uint64_t limit,
                   const std::function<void(std::string_view)>& take, FileVersion* version) {
    // A file already too large is not read at all. The version is the one before the read, so
    // that a write during the read shows as a change too.
    FileStatus status;
    if ((limit != noLimit || version) &&
        (systemCalls().status(path, &status) != 0 || status.size > limit))
        return false;
    if (version)
        *version = {status.size, status.writeTime};
    OwnedFile file;
    return file.open(path, OpenMode::read) == 0 && readPieces(file.get(), take, limit) == 0;
}

namespace {

// Claims the checker's own name with `role` beside `target`: created exclusively, so that a
// file of that name (of a run going on at the same time) is never reused.
long claimOwn(const std::string& target, char role, OwnedFile& file, std::string& name) {
    name = ownName(target, role);
    return file.open(name.c_str(), OpenMode::createNew);
}

// A new file of the checker's own with `role` beside `target` that holds `content`, has
// `attributes` and is complete on disk: its name, or nothing when any step failed (its error in
// `error`), and then no new file is left behind.
std::optional<std::string> writeBeside(const std::string& target, char role,
                                       std::string_view content, std::uint32_t attributes,
                                       long& error) {
    OwnedFile file;
    std::string name;
    if ((error = claimOwn(target, role, file, name)) != 0)
        return std::nullopt;
    const SystemCalls& calls = systemCalls();
    error = writeAll(file.get(), content);
    if (error == 0)
        error = calls.flush(file.get());
    long closed = file.close();
    if (error == 0)
        error = closed;
    if (error == 0)
        error = calls.setAttributes(name.c_str(), attributes);
    if (error == 0)
        return name;
    calls.remove(name.c_str());
    return std::nullopt;
}

// A 64-bit FNV-1a sum of the bytes handed to it, in pieces.
struct Sum {
    std::uint64_t value = 14695981039346656037u;
    void operator()(std::string_view piece) {
        for (char c : piece)
            value = (value ^ static_cast<unsigned char>(c)) * 1099511628211u;
    }
};

// The beginning of the record that proves the old text of `target`, `size` bytes, the
// checker's own while it stands under the backup name; the record ends in its sum.
std::string recordHead(const std::string& target, std::uint64_t size) {
    auto end = target.find_last_of("\\/:");
    std::string name = end == std::string::npos ? target : target.substr(end + 1);
    return "prereq backup of " + name + ": " + std::to_string(size) + " bytes, sum ";
}

std::string recordOf(const std::string& target, std::uint64_t size, std::uint64_t sum) {
    const char digits[] = "0123456789abcdef";
    std::string record = recordHead(target, size);
    for (int shift = 60; shift >= 0; shift -= 4)
        record += digits[(sum >> shift) & 0xF];
    return record + "\n";
}

// The record of the file `target` as it is now; nothing when it cannot be read whole.
std::optional<std::string> recordOfFile(const std::string& target, long& error) {
    Sum sum;
    std::uint64_t size = 0;
    auto take = [&](std::string_view piece) {
        size += piece.size();
        sum(piece);
    };
    error = 0;
    if (!readWholeFile(target.c_str(), noLimit, take, nullptr)) {
        error = errorIoDevice;
        return std::nullopt;
    }
    return recordOf(target, size, sum.value);
}

// True when the record beside `target` proves the plain file `backup`, `size` bytes, the old
// text that a replacement of `target` by this program moved aside: the record, written before
// the replacement began, holds its size and sum. A file that anyone else put under the name,
// or changed since, has none that fits. The record is no secret, but it is only ever believed
// for a `target` that is missing, and whoever may make both files in its folder may as well
// make the file itself.
bool provenBackup(const std::string& target, const std::string& backup, std::uint64_t size) {
    std::string record;
    auto keep = [&](std::string_view piece) { record += piece; };
    // The size first, so that a large file under the name is never read through.
    if (!readWholeFile(ownName(target, 'm').c_str(), 256, keep, nullptr) ||
        !record.starts_with(recordHead(target, size)))
        return false;
    Sum sum;
    return readWholeFile(backup.c_str(), size, std::ref(sum), nullptr) &&
           record == recordOf(target, size, sum.value);
}

// Copies the open file `source` into the new file `copy`, named `name`, which is then complete
// on disk and has `attributes`.
bool copyInto(FileHandle source, OwnedFile& copy, const std::string& name,
              std::uint32_t attributes) {
    const SystemCalls& calls = systemCalls();
    long written = 0;
    long read = readPieces(source, [&](std::string_view piece) {
        if (written == 0)
            written = writeAll(copy.get(), piece);
    });
    bool ok = read == 0 && written == 0 && calls.flush(copy.get()) == 0;
    ok = copy.close() == 0 && ok;
    return ok && calls.setAttributes(name.c_str(), attributes) == 0;
}

// True when `copy`, which the system's own copy made, holds as many bytes as `source` and is on
// disk. A copy that stopped short can be reported as made (Wine's CopyFile ends at a failed
// read as at the end of the file).
bool copiedWhole(const std::string& source, const std::string& copy) {
    const SystemCalls& calls = systemCalls();
    FileStatus from, to;
    if (calls.status(source.c_str(), &from) != 0 || calls.status(copy.c_str(), &to) != 0 ||
        from.size != to.size)
        return false;
    // The copy has the source's attributes, and a read-only one cannot be opened to flush it:
    // they are set aside meanwhile.
    if (to.readOnly && calls.setAttributes(copy.c_str(), rewrittenAttributes(to.attributes)) != 0)
        return false;
    OwnedFile file;
    if (file.open(copy.c_str(), OpenMode::write) != 0)
        return false;
    bool flushed = calls.flush(file.get()) == 0;
    flushed = file.close() == 0 && flushed;
    return flushed && calls.setAttributes(copy.c_str(), to.attributes) == 0;
}

} // namespace

ReplaceResult replaceSystemFile(const std::string& path, std::string_view content,
                                const FileVersion* read, long* error) {
    const SystemCalls& calls = systemCalls();
    long ignored = 0;
    long& code = error ? *error : ignored;
    FileStatus status;
    // Windows denies write access to a read-only file even to an administrator; Wine run by
    // root and POSIX root do not, so the attribute is checked as well as the open.
    if ((code = calls.status(path.c_str(), &status)) != 0)
        return ReplaceResult::cannotOpen;
    if (!status.regular || status.readOnly) {
        code = errorAccessDenied;
        return ReplaceResult::cannotOpen;
    }
    if (OwnedFile old; (code = old.open(path.c_str(), OpenMode::write)) != 0)
        return ReplaceResult::cannotOpen;
    // The old file may stand under the backup name on the way (Wine's ReplaceFile moves it
    // there, then the new one into place). What recoverFile left there is not the checker's
    // own, and is never overwritten.
    std::string backup = ownName(path, 'b');
    FileStatus other;
    if (long there = calls.linkStatus(backup.c_str(), &other); there != errorFileNotFound) {
        code = there == 0 ? errorFileExists : there;
        return ReplaceResult::writeFailed;
    }

    auto fresh = writeBeside(path, 'n', content, rewrittenAttributes(status.attributes), code);
    if (!fresh)
        return ReplaceResult::writeFailed;
    // Looked at again as late as can be: a line that another program added since the file was
    // read would otherwise be lost.
    FileStatus now;
    if ((code = calls.status(path.c_str(), &now)) != 0 ||
        (read && !(FileVersion{now.size, now.writeTime} == *read))) {
        calls.remove(fresh->c_str());
        return code != 0 ? ReplaceResult::writeFailed : ReplaceResult::changed;
    }
    // The record that proves the old text the checker's own, should a kill leave it under the
    // backup name, is on disk before the replacement begins. One there already, with no backup
    // beside it, proves nothing.
    std::string marker = ownName(path, 'm');
    calls.remove(marker.c_str());
    auto record = recordOfFile(path, code);
    if (!record || !writeBeside(path, 'm', *record, rewrittenAttributes(status.attributes), code)) {
        calls.remove(fresh->c_str());
        return ReplaceResult::writeFailed;
    }
    if ((code = calls.replace(fresh->c_str(), path.c_str(), backup.c_str())) == 0) {
        calls.remove(backup.c_str());
        calls.remove(marker.c_str());
        return ReplaceResult::replaced;
    }
    // A replacement that failed half-way leaves the old file under the backup name: it goes
    // back, and is never removed, nor its record, while it is the only copy.
    bool restored =
        calls.status(path.c_str(), &now) == 0 || calls.move(backup.c_str(), path.c_str()) == 0;
    calls.remove(fresh->c_str());
    if (restored) {
        calls.remove(backup.c_str());
        calls.remove(marker.c_str());
    }
    return ReplaceResult::writeFailed;
}

Recovery recoverSystemFile(const std::string& path, bool fix, bool backups) {
    const SystemCalls& calls = systemCalls();
    // The new text of a replacement or a copy that was cut off never stood under the file's
    // name: it goes, whatever else is found. The lock keeps it from being a live run's.
    if (fix)
        calls.remove(ownName(path, 'n').c_str());
    std::string backup = ownName(path, 'b');
    FileStatus status;
    if (long found = calls.linkStatus(backup.c_str(), &status); found != 0) {
        if (fix && found == errorFileNotFound)
            calls.remove(ownName(path, 'm').c_str());
        return Recovery::nothing;
    }
    if (!backups || !status.regular || status.link || !provenBackup(path, backup, status.size))
        return Recovery::leftAlone;
    long there = calls.status(path.c_str(), &status);
    if (there == 0) {
        if (!fix)
            return Recovery::nothing;
        calls.remove(backup.c_str());
        calls.remove(ownName(path, 'm').c_str());
        return Recovery::cleaned;
    }
    // Only a file known to be missing is put back: one that cannot be looked up may be there.
    if (there != errorFileNotFound)
        return Recovery::nothing;
    if (!fix)
        return Recovery::restorable;
    if (calls.move(backup.c_str(), path.c_str()) != 0)
        return Recovery::notRestored;
    calls.remove(ownName(path, 'm').c_str());
    return Recovery::restored;
}

bool copyNewSystemFile(const std::string& from, const std::string& to) {
    const SystemCalls& calls = systemCalls();
    // Held to the end, so that no other run copies to the same target meanwhile, nor takes
    // this one's new file for a leftover; a copy cut off left one, which goes.
    RepairLock lock;
    if (lock.takeSystem(to) != 0)
        return false;
    calls.remove(ownName(to, 'n').c_str());
    FileStatus status;
    // Only a target known to be missing is copied: one that cannot be looked up may exist.
    long lookup = calls.status(to.c_str(), &status);
    if (lookup != errorFileNotFound && lookup != errorPathNotFound)
        return false;
    // The source stays open while it is copied: only a file on a disk opens, and Windows lets
    // no other take its name meanwhile.
    OwnedFile source;
    if (calls.status(from.c_str(), &status) != 0 || source.open(from.c_str(), OpenMode::read) != 0)
        return false;
    // Copied to a new name beside the target first, which takes the target's name only when
    // it is whole and on disk: a copy cut off, by a failure or the end of the process, never
    // stands under the target's name, where later runs would take it for the real file. The
    // name is claimed before the copy, so that whatever a failed copy leaves under it is this
    // run's own to remove, never another program's file.
    std::string fresh;
    OwnedFile copy;
    if (claimOwn(to, 'n', copy, fresh) != 0)
        return false;
    bool whole = calls.copy ? copy.close() == 0 && calls.copy(from.c_str(), fresh.c_str()) == 0 &&
                                  copiedWhole(from, fresh)
                            : copyInto(source.get(), copy, fresh, status.attributes);
    // A target that appeared meanwhile is left alone.
    if (whole && calls.move(fresh.c_str(), to.c_str()) == 0)
        return true;
    calls.remove(fresh.c_str());
    return false;
}

} // namespace platform
