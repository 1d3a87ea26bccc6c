#include "platform/recorder.h"

#include "platform/ascii.h"
#include "platform/system.h"

#include <string_view>

namespace platform {

namespace {

Recording* recording = nullptr;
const SystemCalls* below = nullptr;
// The keys open now, and the key each stands for.
std::map<KeyHandle, std::pair<RootKey, std::string>> openKeys;

void noteFound(const char* path, bool content) {
    PathSeen& seen = recording->paths[path];
    seen.found = true;
    seen.content = seen.content || content;
}

long status(const char* path, FileStatus* status) {
    long code = below->status(path, status);
    if (code == 0)
        noteFound(path, status->regular);
    return code;
}

long linkStatus(const char* path, FileStatus* status) {
    long code = below->linkStatus(path, status);
    if (code == 0)
        noteFound(path, status->regular && !status->link);
    return code;
}

long exists(const char* path) {
    long code = below->exists(path);
    if (code == 0)
        noteFound(path, false);
    return code;
}

long open(const char* path, OpenMode mode, FileHandle* file) {
    if (mode != OpenMode::read) {
        // A new file would go into its folder: where that exists, a replay finds it too.
        std::string_view name(path);
        auto end = name.find_last_of("\\/");
        if (mode == OpenMode::createNew && end != std::string_view::npos)
            recording->paths.try_emplace(std::string(name.substr(0, end)));
        return errorAccessDenied;
    }
    long code = below->open(path, mode, file);
    if (code == 0)
        noteFound(path, true);
    return code;
}

long read(FileHandle file, char* data, std::size_t size, std::size_t* got) {
    return below->read(file, data, size, got);
}

long refuseWrite(FileHandle, const char*, std::size_t, std::size_t*) {
    return errorAccessDenied;
}

long flush(FileHandle file) {
    return below->flush(file);
}

long close(FileHandle file) {
    return below->close(file);
}

long refuseAttributes(const char*, std::uint32_t) {
    return errorAccessDenied;
}

long refuseMove(const char*, const char*) {
    return errorAccessDenied;
}

long refuseReplace(const char*, const char*, const char*) {
    return errorAccessDenied;
}

void keep(const char*) {}

long refuseFolder(const char*) {
    return errorAccessDenied;
}

// A recorded run holds no lock: it changes nothing that another run could meet. Its repairs go
// on as far as they would, to show what they read.
long noLock(const char*, FileHandle* lock) {
    *lock = noFile;
    return 0;
}

std::string keyName(const char* path) {
    std::string name = path ? path : "";
    while (!name.empty() && name.back() == '\\')
        name.pop_back();
    return name;
}

long openKey(RootKey root, const char* path, KeyHandle* key) {
    long code = below->openKey(root, path, key);
    if (code == 0) {
        std::string name = keyName(path);
        auto id = std::make_pair(root, lowerAscii(name));
        recording->keys.try_emplace(id, RecordedKey{root, name, {}});
        openKeys[*key] = id;
    }
    return code;
}

long queryValue(KeyHandle key, const char* name, unsigned char* data, std::uint32_t* size) {
    if (auto opened = openKeys.find(key); opened != openKeys.end()) {
        std::string value = name ? name : "";
        recording->keys[opened->second].values.try_emplace(lowerAscii(value), value);
    }
    return below->queryValue(key, name, data, size);
}

long closeKey(KeyHandle key) {
    openKeys.erase(key);
    return below->closeKey(key);
}

long queryStored(KeyHandle key, const char* name, std::uint32_t* type, std::string* data) {
    return below->queryStored(key, name, type, data);
}

// The environment and standard output pass through; resolveEnvironmentVariable tells what it
// read (noteEnvironmentRead), the expansion's own look-ups included.
long environment(const char* name, std::string* value, bool* lost) {
    return below->environmentValue(name, value, lost);
}

long expand(const char* text, std::string* expanded, bool* lost) {
    return below->expandEnvironment(text, expanded, lost);
}

ConsoleWrite console(std::string_view text, bool utf8) {
    return below->writeConsole(text, utf8);
}

long output(const char* data, std::size_t size) {
    return below->writeOutput(data, size);
}

long flushOutput() {
    return below->flushOutput();
}

bool start(std::string& error) {
    return below->start(error);
}

std::time_t clock() {
    return below->clock();
}

void sleep(unsigned milliseconds) {
    below->sleep(milliseconds);
}

std::string computerName() {
    return below->computerName();
}

std::string message(long code) {
    return below->message(code);
}

const SystemCalls& recordingCalls() {
    static const SystemCalls calls = {
        status,      linkStatus,       exists,     open,          read,         refuseWrite, flush,
        close,       refuseAttributes, refuseMove, refuseReplace, nullptr,      keep,        noLock,
        openKey,     queryValue,       closeKey,   queryStored,   refuseFolder, refuseMove,  keep,
        environment, expand,           console,    output,        flushOutput,  start,       clock,
        sleep,       computerName,     message,
    };
    return calls;
}

void noteVariable(const char* name, const char* value, bool lost) {
    if (!value)
        return;
    EnvironmentRead& read = recording->environment[lowerAscii(name)];
    if (read.name.empty())
        read.name = name;
    read.value = value;
    read.lost = read.lost || lost;
}

} // namespace

void startRecording(Recording& into) {
    recording = &into;
    below = &systemCalls();
    openKeys.clear();
    useSystemCalls(&recordingCalls());
}

void stopRecording() {
    if (!recording)
        return;
    useSystemCalls(below == &nativeCalls() ? nullptr : below);
    recording = nullptr;
    below = nullptr;
    openKeys.clear();
}

void noteEnvironmentRead(const char* name, const char* value, bool lost) {
    if (!recording || !value)
        return;
    noteVariable(name, value, lost);
    // Expanding the value reads each variable named between two % signs; every such name is
    // noted, whichever way a system pairs the signs.
    std::string_view text(value);
    for (auto open = text.find('%'); open != std::string_view::npos;) {
        auto close = text.find('%', open + 1);
        if (close == std::string_view::npos)
            break;
        if (close > open + 1) {
            std::string inner(text.substr(open + 1, close - open - 1));
            std::string innerValue;
            bool innerLost = false;
            if (environmentValue(inner.c_str(), &innerValue, &innerLost) == 0)
                noteVariable(inner.c_str(), innerValue.c_str(), innerLost);
        }
        open = close;
    }
}

} // namespace platform
