#include "sys/queries.h"

#include "platform/recorder.h"
#include "report/output.h"

#include <cstring>

namespace {

// The key path most recently named; the read-failure report names it.
std::string lastKeyPath;

constexpr std::uint32_t valueBufferSize = 1000;
// One byte more than a query may fill, so that the text of data without a zero byte (a
// DWORD, binary data) still ends inside the buffer.
unsigned char valueBuffer[valueBufferSize + 1];

// Windows' own limit for a variable's value, terminator included: a PATH of several thousand
// characters is ordinary, and one cut short would be reported without the folders at its end.
constexpr std::uint32_t expansionBufferSize = 32767;
char expansionBuffer[expansionBufferSize];

// The ANSI file functions take a path of fewer than MAX_PATH characters.
constexpr std::size_t maxPath = 260;

constexpr std::size_t longSetting = 512;

void appendErrorCode(std::string& log, long code) {
    log += "\n  Error code: ";
    log += std::to_string(code);
    log += "\n  Error text: ";
    log += platform::systemMessage(code);
    log += "\n";
}

void warnIfLong(const char* name, const std::string& value, const char* scope,
                const char* capitalScope, std::string& log) {
    if (value.size() <= longSetting)
        return;
    report::print("WARNING!  ");
    report::print(capitalScope);
    report::print(" environment variable ");
    report::print(name);
    report::print(" is more than 512 characters.\n  The value will be truncated by Windows.\n\n");
    log += name;
    log += " (";
    log += scope;
    log += ") = ";
    log += value;
    log += "\n\n";
}

// The value's text, with the key closed before the caller goes on, as the behaviour has it.
std::string readAndClose(ScopedKey& key, const char* name, std::string& log) {
    std::string text = readKeyText(key, name, log);
    key.close();
    return text;
}

} // namespace

int openMachineKey(const std::string& path, ScopedKey& key, std::string& log) {
    lastKeyPath = path;
    key.close();
    RegistryKeyHandle opened;
    long code = platform::openKey(platform::RootKey::localMachine, path.c_str(), &opened);
    if (code == 0) {
        key.reset(opened);
        return 0;
    }
    log += "Unable to open key \"";
    log += path;
    log += "\".";
    appendErrorCode(log, code);
    return 1;
}

const char* readKeyValue(RegistryKeyHandle key, const char* name, std::string& log) {
    std::uint32_t size = valueBufferSize;
    long code = platform::queryValue(key, name, valueBuffer, &size);
    if (code == 0) {
        valueBuffer[size] = '\0';
        return reinterpret_cast<const char*>(valueBuffer);
    }
    log += "Unable to get the value of \"";
    log += name ? name : "";
    log += "\".\n  Key: ";
    log += lastKeyPath;
    appendErrorCode(log, code);
    return nullptr;
}

std::string readKeyText(RegistryKeyHandle key, const char* name, std::string& log) {
    const char* value = readKeyValue(key, name, log);
    return value ? value : "";
}

const char* resolveEnvironmentVariable(const char* name, std::string& log) {
    lastKeyPath = "Environment";
    ScopedKey key;
    RegistryKeyHandle opened;
    if (platform::openKey(platform::RootKey::currentUser, "Environment", &opened) == 0) {
        key.reset(opened);
        // A variable the user has not set is normal: its report goes nowhere.
        std::string scratch;
        warnIfLong(name, readAndClose(key, name, scratch), "user", "User", log);
    }
    if (openMachineKey("SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", key,
                       log) == 0)
        warnIfLong(name, readAndClose(key, name, log), "system", "System", log);

    bool lost = false;
    const char* value = platform::environmentValue(name, &lost);
    platform::noteEnvironmentRead(name, value, lost);
    if (!value)
        value = "";
    std::uint32_t needed =
        platform::expandEnvironment(value, expansionBuffer, expansionBufferSize, &lost);
    if (needed == 0) {
        report::print("  Unable to expand environment variable ");
        report::print(name);
        report::print(" = ");
        report::print(value);
        report::print("\n\n");
        return "";
    }
    if (lost) {
        report::print("WARNING!  Environment variable ");
        report::print(name);
        report::print(" holds characters the code page lacks.\n"
                      "  Each is examined as ?, so no folder is taken for a look-alike.\n\n");
    }
    // An expansion too long for the buffer keeps what fits.
    expansionBuffer[expansionBufferSize - 1] = '\0';
    return expansionBuffer;
}

std::optional<std::string> readFolderValue(RegistryKeyHandle key, const char* name,
                                           std::string& log) {
    std::string text = readKeyText(key, name, log);
    if (!text.empty() && !platform::valueHeldExactly(key, name))
        return std::nullopt;
    return text;
}

void reportUnrepresentableFolder(const char* name) {
    report::print("  The folder that \"");
    report::print(name);
    report::print("\" names has characters that the code\n"
                  "  page lacks: the checker cannot name it, and checks and repairs nothing "
                  "in it.\n");
}

bool pathTooLong(const std::string& path) {
    return path.size() >= maxPath;
}

void reportPathTooLong(const std::string& path) {
    report::print("  Path too long to check ");
    report::print(path);
    report::endLine();
}

bool fileExists(const std::string& path) {
    return platform::pathExists(path.c_str());
}
