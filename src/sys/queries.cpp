#include "sys/queries.h"

#include "platform/recorder.h"

namespace {

// The most that a value's data may take, as the registry query is given it.
constexpr std::uint32_t valueBufferSize = 1000;

// Windows' own limit for a variable's value, terminator included: a PATH of several thousand
// characters is ordinary, and one cut short would be reported without the folders at its end.
constexpr std::size_t expansionLimit = 32767;

// The ANSI file functions take a path of fewer than MAX_PATH characters.
constexpr std::size_t maxPath = 260;

constexpr std::size_t longSetting = 512;

// A failure with the log's words for it: what was asked, then the system's code and message.
QueryError failure(long code, std::string asked) {
    asked += "\n  Error code: ";
    asked += std::to_string(code);
    asked += "\n  Error text: ";
    asked += platform::systemMessage(code);
    asked += "\n";
    return {code, std::move(asked)};
}

void warnIfLong(const char* name, const std::string& value, const char* scope,
                const char* capitalScope, std::string& log, std::string& said) {
    if (value.size() <= longSetting)
        return;
    said += "WARNING!  ";
    said += capitalScope;
    said += " environment variable ";
    said += name;
    said += " is more than 512 characters.\n  The value will be truncated by Windows.\n\n";
    log += name;
    log += " (";
    log += scope;
    log += ") = ";
    log += value;
    log += "\n\n";
}

// The value's text, with the key closed before the caller goes on, as the behaviour has it.
std::string readAndClose(ScopedKey& key, const char* name, std::string& log) {
    std::string text = readKeyValue(key, name).valueOr("", log);
    key.close();
    return text;
}

} // namespace

Expected<ScopedKey> openMachineKey(const std::string& path) {
    ScopedKey key;
    key.path = path;
    if (long code = key.handle.open(platform::RootKey::localMachine, path.c_str()))
        return failure(code, "Unable to open key \"" + path + "\".");
    return key;
}

Expected<std::string> readKeyValue(const ScopedKey& key, const char* name) {
    // One byte more than a query may fill, so that the text of data without a zero byte (a
    // DWORD, binary data) still ends inside the buffer.
    unsigned char buffer[valueBufferSize + 1];
    std::uint32_t size = valueBufferSize;
    long code = platform::queryValue(key.handle.get(), name, buffer, &size);
    if (code == 0) {
        buffer[size] = '\0';
        return std::string(reinterpret_cast<const char*>(buffer));
    }
    return failure(code, std::string("Unable to get the value of \"") + (name ? name : "") +
                             "\".\n  Key: " + key.path);
}

ResolvedVariable resolveEnvironmentVariable(const char* name) {
    ResolvedVariable resolved;
    std::string& said = resolved.said;
    std::string& log = resolved.logWords;
    ScopedKey key;
    key.path = "Environment";
    if (key.handle.open(platform::RootKey::currentUser, "Environment") == 0) {
        // A variable the user has not set is normal: its report goes nowhere.
        std::string scratch;
        warnIfLong(name, readAndClose(key, name, scratch), "user", "User", log, said);
    }
    if (auto system =
            openMachineKey("SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
        system.logged(log))
        warnIfLong(name, readAndClose(*system, name, log), "system", "System", log, said);

    bool lost = false;
    std::string value;
    bool set = platform::environmentValue(name, &value, &lost) == 0; // one not set is empty
    platform::noteEnvironmentRead(name, set ? value.c_str() : nullptr, lost);
    std::string& expanded = resolved.value;
    if (platform::expandEnvironment(value.c_str(), &expanded, &lost) != 0) {
        said += "  Unable to expand environment variable ";
        said += name;
        said += " = ";
        said += value;
        said += "\n\n";
        expanded.clear();
        return resolved;
    }
    if (lost) {
        said += "WARNING!  Environment variable ";
        said += name;
        said += " holds characters the code page lacks.\n"
                "  Each is examined as ?, so no folder is taken for a look-alike.\n\n";
    }
    // An expansion longer than Windows' limit keeps what fits.
    if (expanded.size() >= expansionLimit)
        expanded.resize(expansionLimit - 1);
    return resolved;
}

Expected<std::optional<std::string>> readFolderValue(const ScopedKey& key, const char* name) {
    Expected<std::string> text = readKeyValue(key, name);
    if (!text)
        return text.error();
    if (!text->empty() && !platform::valueHeldExactly(key.handle.get(), name))
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(*text));
}

bool pathTooLong(const std::string& path) {
    return path.size() >= maxPath;
}

bool fileExists(const std::string& path) {
    return platform::pathExists(path.c_str());
}
