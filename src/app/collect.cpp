#include "app/collect.h"

#include "app/run.h"
#include "clientconfig/clientconfig.h"
#include "platform/ascii.h"
#include "platform/platform.h"
#include "platform/recorder.h"
#include "platform/system.h"
#include "report/report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

using namespace platform;

namespace {

constexpr const char* program = "prereq-collect";
constexpr std::uint32_t typeString = 1;
constexpr std::uint32_t typeBinary = 3;
constexpr std::uint32_t typeDword = 4;

// Ends the writing of a bundle: its one line.
struct Failure {
    std::string line;
};

// The system's words for `code`, on one line.
std::string reason(long code) {
    std::string text = systemMessage(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

[[noreturn]] void fail(const std::string& what, long code) {
    throw Failure{std::string(program) + ": " + what + ": " + reason(code)};
}

} // namespace

Recording recordWorkstation() {
    Recording recording;
    for (bool fix : {false, true}) {
        CheckContext context;
        // The JSON view keeps its records and writes nothing until asked; no section pauses.
        context.options.noPause = true;
        context.options.json = true;
        context.options.fixProblems = fix;
        report::startReport(context);
        startRecording(recording);
        checkWorkstation(context);
        stopRecording();
    }
    return recording;
}

namespace {

// UTF-16LE bytes of `utf8`, which toUtf8 made and is therefore well formed.
std::string utf16(std::string_view utf8) {
    std::string out;
    auto unit = [&](char32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8 & 0xFF);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? c : c & (0x3F >> (length - 1));
        for (int k = 1; k < length && i + k < utf8.size(); ++k)
            code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<std::size_t>(length);
        if (code >= 0x10000) {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
    }
    return out;
}

// Text in the system's code page, as UTF-16LE.
std::string wide(std::string_view text) {
    return utf16(toUtf8(text));
}

// A name or a string between quotes, as the registry editor writes it.
std::string quotedWide(std::string_view utf16Text) {
    std::string out = utf16("\"");
    for (std::size_t i = 0; i + 1 < utf16Text.size(); i += 2) {
        if (utf16Text[i + 1] == 0 && (utf16Text[i] == '"' || utf16Text[i] == '\\'))
            out += utf16("\\");
        out += utf16Text.substr(i, 2);
    }
    return out + utf16("\"");
}

// String data that "text" form holds exactly: whole code units, one zero at the end and no
// other, nothing that would break the line.
bool plainString(const std::string& data) {
    if (data.size() < 2 || data.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < data.size(); i += 2) {
        auto u = static_cast<unsigned char>(data[i]) | static_cast<unsigned char>(data[i + 1]) << 8;
        if ((u == 0) != (i + 2 == data.size()) || (u != 0 && u < 0x20))
            return false;
    }
    return true;
}

// `prefix` and the bytes of `data` as hex, in lines of about 80 characters as the registry
// editor wraps them.
std::string hexData(std::string prefix, const std::string& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out = std::move(prefix);
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        auto byte = static_cast<unsigned char>(data[i]);
        out += digits[byte >> 4];
        out += digits[byte & 15];
        if (i + 1 == data.size())
            break;
        out += ',';
        if (out.size() - lineStart > 75) {
            out += "\\\r\n  ";
            lineStart = out.size() - 2;
        }
    }
    return out;
}

// One value's line (after its name and =), as the registry editor writes it.
std::string valueData(std::uint32_t type, const std::string& data) {
    if (type == typeString && plainString(data))
        return {};
    if (type == typeDword && data.size() == 4) {
        char text[16];
        auto byte = [&](int i) { return std::uint32_t(static_cast<unsigned char>(data[i])); };
        std::snprintf(
            text, sizeof text, "dword:%08x",
            static_cast<unsigned>(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24));
        return text;
    }
    char prefix[24];
    if (type == typeBinary)
        std::snprintf(prefix, sizeof prefix, "hex:");
    else
        std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(type));
    return hexData(prefix, data);
}

// The registry export: every key that the checks opened, with the values they asked for that
// it holds, as stored. `leftOut` gets what an export cannot hold.
std::string registryExport(const Recording& recording, std::vector<std::string>& leftOut) {
    std::string out = "\xFF\xFE" + utf16("Windows Registry Editor Version 5.00\r\n");
    const SystemCalls& calls = systemCalls();
    for (const auto& [id, key] : recording.keys) {
        std::string root =
            key.root == RootKey::localMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
        std::string path = key.path.empty() ? root : root + "\\" + key.path;
        if (key.path.find_first_of("\r\n[]") != std::string::npos) {
            leftOut.push_back("the registry key " + path + ", whose name an export cannot hold");
            continue;
        }
        out += utf16("\r\n[") + wide(path) + utf16("]\r\n");
        KeyHandle handle;
        long code = calls.openKey(key.root, key.path.c_str(), &handle);
        if (code == errorFileNotFound)
            continue; // gone since the checks found it: as found, without values
        if (code != 0)
            fail("cannot read the registry key " + path, code);
        for (const auto& [lower, name] : key.values) {
            std::uint32_t type = 0;
            std::string data;
            code = calls.queryStored(handle, name.c_str(), &type, &data);
            if (code == errorFileNotFound)
                continue;
            if (code != 0) {
                calls.closeKey(handle);
                fail("cannot read the value \"" + name + "\" of the registry key " + path, code);
            }
            out += name.empty() ? utf16("@") : quotedWide(wide(name));
            out += utf16("=");
            std::string text = valueData(type, data);
            out += text.empty() ? quotedWide(data.substr(0, data.size() - 2)) : utf16(text);
            out += utf16("\r\n");
        }
        calls.closeKey(handle);
    }
    return out + utf16("\r\n");
}

// The variables as NAME=VALUE lines, as examples/workstation/env has them, and the computer's
// name, which the JSON report gives.
std::string environmentFile(const Recording& recording, std::vector<std::string>& leftOut) {
    std::map<std::string, EnvironmentRead> variables = recording.environment;
    if (!variables.contains("computername"))
        variables["computername"] = {"COMPUTERNAME", computerName(), false};
    std::string out;
    for (const auto& [lower, read] : variables) {
        // A replay refuses them in env: there they say where the workstation is.
        if (lower.starts_with("prereq_")) {
            leftOut.push_back("the environment variable " + read.name +
                              ", which env cannot hold, as a replay takes every variable named "
                              "PREREQ_... for its own setting: a replay finds it not set");
            continue;
        }
        if (read.name.find('=') != std::string::npos ||
            (read.name + read.value).find_first_of("\r\n") != std::string::npos) {
            leftOut.push_back("the environment variable " + read.name +
                              ", which a line of env cannot hold");
            continue;
        }
        if (read.lost)
            leftOut.push_back("in the environment variable " + read.name +
                              ", the characters that the code page lacks: env holds ? instead");
        out += read.name + "=" + read.value + "\n";
    }
    return out;
}

// The place below drives/ of a path that the checks found: the drive letter, then each folder
// and name, as Windows resolves them. Nothing for a path that has no such place (a share, one
// relative to the current folder, a device).
std::optional<std::vector<std::string>> placeInDrives(const std::string& systemPath) {
    auto windows = windowsPathOf(systemPath);
    if (!windows)
        return std::nullopt;
    std::string_view path(*windows);
    std::vector<std::string> parts;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])) &&
        (path.size() == 2 || path[2] == '\\' || path[2] == '/')) {
        parts.push_back(std::string(1, lowerAscii(path[0])));
        path.remove_prefix(2);
    } else if (path.size() >= 1 && (path[0] == '\\' || path[0] == '/') &&
               (path.size() == 1 || (path[1] != '\\' && path[1] != '/'))) {
        parts.push_back("c");
    } else {
        return std::nullopt;
    }
    if (isDeviceName(*windows))
        return std::nullopt;
    while (!path.empty()) {
        auto end = path.find_first_of("\\/");
        std::string name(path.substr(0, end));
        path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            if (parts.size() > 1)
                parts.pop_back();
            continue;
        }
        for (char c : name)
            if (static_cast<unsigned char>(c) < 0x20 ||
                std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
                return std::nullopt;
        parts.push_back(name);
    }
    return parts;
}

// Writes a bundle below its folder, and takes back all it wrote when it fails.
class BundleWriter {
  public:
    explicit BundleWriter(std::string root) : root_(std::move(root)) {}
    ~BundleWriter() {
        if (!kept_)
            takeBack();
    }
    void keep() { kept_ = true; }

    // Creates the bundle's own folder, a new one: false when the name is taken.
    bool claimRoot() {
        long code = systemCalls().makeFolder(root_.c_str());
        if (code == errorFileExists)
            return false;
        if (code != 0)
            fail("cannot create the folder " + root_, code);
        folders_.push_back(root_);
        made_.insert(lowerAscii(root_));
        return true;
    }

    // The system's path of `parts` below the bundle's folder, each folder above made.
    std::string folder(const std::vector<std::string>& parts, std::size_t count) {
        std::string path = root_;
        for (std::size_t i = 0; i < count; ++i) {
            path += folderSeparator + parts[i];
            if (made_.insert(lowerAscii(path)).second) {
                if (long code = systemCalls().makeFolder(path.c_str()))
                    fail("cannot create the folder " + path, code);
                folders_.push_back(path);
            }
        }
        return path;
    }

    // A new file at `parts`, its bytes copied from the system's `source`, at most `limit` of
    // them, or given as `bytes`; with `attributes` when given. False when the source held more
    // than `limit` bytes: the file then holds the first `limit`.
    bool file(const std::vector<std::string>& parts, const std::string* source,
              std::string_view bytes, std::optional<std::uint32_t> attributes = std::nullopt,
              std::uint64_t limit = noLimit) {
        std::string path = folder(parts, parts.size() - 1) + folderSeparator + parts.back();
        if (!made_.insert(lowerAscii(path)).second)
            return true; // the same file under another spelling
        const SystemCalls& calls = systemCalls();
        OwnedFile out;
        if (long code = out.open(path.c_str(), OpenMode::createNew))
            fail("cannot create " + path, code);
        files_.push_back(path);
        long code = 0;
        bool whole = true;
        if (source) {
            OwnedFile in;
            if ((code = in.open(source->c_str(), OpenMode::read)) != 0)
                fail("cannot read " + *windowsPathOf(*source), code);
            long written = 0;
            code = readPieces(
                in.get(),
                [&](std::string_view piece) {
                    if (written == 0)
                        written = writeAll(out.get(), piece);
                },
                limit);
            // Grown past the limit since its size was taken: only what fits is copied.
            whole = code != errorFileTooLarge;
            if (!whole)
                code = 0;
            if (code != 0)
                fail("cannot read " + *windowsPathOf(*source), code);
            code = written;
        } else {
            code = writeAll(out.get(), bytes);
        }
        if (code == 0)
            code = calls.flush(out.get());
        if (long closed = out.close(); code == 0)
            code = closed;
        if (code == 0 && attributes)
            code = calls.setAttributes(path.c_str(), *attributes);
        if (code != 0)
            fail("cannot write " + path, code);
        return whole;
    }

    // Moves the whole bundle to `target`, a missing or an empty folder.
    void moveTo(const std::string& target) {
        if (long code = systemCalls().moveFolder(root_.c_str(), target.c_str()))
            fail("cannot move the bundle from " + root_ + " to " + target, code);
        kept_ = true;
    }

  private:
    void takeBack() {
        const SystemCalls& calls = systemCalls();
        for (auto file = files_.rbegin(); file != files_.rend(); ++file)
            calls.remove(file->c_str());
        for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder)
            calls.removeFolder(folder->c_str());
    }

    std::string root_;
    bool kept_ = false;
    std::set<std::string> made_; // lower-cased: Windows takes either case for the same name
    std::vector<std::string> folders_;
    std::vector<std::string> files_;
};

// drives/: each folder and file that the checks found, in its place.
void writeDrives(BundleWriter& writer, const Recording& recording,
                 std::vector<std::string>& leftOut) {
    writer.folder({"drives"}, 1);
    // In the order of their places, so that a folder comes before what it holds.
    std::map<std::string, std::pair<std::vector<std::string>, const std::string*>> places;
    for (const auto& [path, seen] : recording.paths) {
        auto parts = placeInDrives(path);
        if (!parts) {
            if (seen.found)
                leftOut.push_back(path + ", which has no place below drives");
            continue;
        }
        parts->insert(parts->begin(), "drives");
        std::string key;
        for (const std::string& part : *parts)
            key += lowerAscii(part) + '\n';
        places.try_emplace(key, std::move(*parts), &path);
    }
    // A replay reads a relative path from C:\, the workstation from the folder it ran in.
    if (std::any_of(recording.paths.begin(), recording.paths.end(), [](const auto& seen) {
            const std::string& path = seen.first;
            return seen.second.found && !path.starts_with("/") && !path.starts_with("\\\\") &&
                   !(path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
        }))
        leftOut.push_back("the folder that the checker ran in: the paths it read relative to it "
                          "are in drives where they led from there, and a replay reads them "
                          "from C:\\");
    const SystemCalls& calls = systemCalls();
    for (const auto& [key, place] : places) {
        const auto& [parts, path] = place;
        const PathSeen& seen = recording.paths.at(*path);
        FileStatus status;
        long code = calls.status(path->c_str(), &status);
        if (code == errorFileNotFound || code == errorPathNotFound)
            continue; // gone since, or a folder that a repair would have needed
        if (code != 0)
            fail("cannot read " + *windowsPathOf(*path), code);
        if (status.directory) {
            writer.folder(parts, parts.size());
        } else if (!seen.found) {
            continue;
        } else if (!status.regular) {
            leftOut.push_back(*windowsPathOf(*path) + ", which is no file on a disk");
        } else {
            // The checker reads no more of a file than its limit, and nothing of a larger one.
            const std::string limit = std::to_string(configurationCeiling);
            bool within = status.size <= configurationCeiling;
            if (seen.content && !within)
                leftOut.push_back(
                    *windowsPathOf(*path) + ": its " + std::to_string(status.size) +
                    " bytes, more than the " + limit +
                    " that the checker reads of a file, which it then reads "
                    "nothing of; the bundle holds it empty, and a replay reads it so");
            if (!writer.file(parts, seen.content && within ? path : nullptr, {},
                             keptAttributes(status.attributes), configurationCeiling))
                leftOut.push_back(*windowsPathOf(*path) + ": what grew past " + limit +
                                  " bytes, the most that the checker reads of a file, while it "
                                  "was copied; the bundle holds the first " +
                                  limit);
        }
    }
}

std::string utcNow() {
    std::time_t now = platform::timeNow();
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    return text;
}

std::string aboutText(const std::vector<std::string>& leftOut) {
    std::string text =
        "A bundle of what the Install Checker read on one workstation, written by\n"
        "prereq-collect of the Install Checker version 2.0.\n"
        "\n"
        "  Computer:  " +
        computerName() + "\n  Written:   " + utcNow() +
        "\n"
        "\n"
        "It holds what the checker reads there, and nothing else:\n"
        "  registry.reg  the registry keys that it opened and the values that it read in them,\n"
        "                as stored (a key or value that it looked for and did not find is not\n"
        "                there)\n"
        "  env           the environment variables that it read, and COMPUTERNAME\n"
        "  drives        each folder and file that it found, below the letter of its drive,\n"
        "                with its permissions or attributes; the files that it reads or\n"
        "                copies (the client configuration, the IDE's feature files) with\n"
        "                their content, as much of it as the checker reads (" +
        std::to_string(configurationCeiling) +
        "\n"
        "                bytes at most), every other file empty\n"
        "No other file, key or variable of the workstation is in it.\n"
        "\n"
        "The checker replays it on Linux, with the report that this workstation gives:\n"
        "  PREREQ_BUNDLE=FOLDER prereq [options]\n"
        "\n";
    if (leftOut.empty())
        return text + "Nothing that the checker read was left out.\n";
    text += "Left out, as a bundle cannot hold it:\n";
    for (const std::string& what : leftOut)
        text += "  " + what + "\n";
    return text;
}

// `text` with each line feed as carriage return and line feed, as Windows' text files have it.
std::string windowsLines(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// `folder` without separators at its end, unless it is a root ("C:\", "/").
std::string trimmedFolder(std::string folder) {
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/') &&
           !(folder.size() == 3 && folder[1] == ':'))
        folder.pop_back();
    return folder;
}

} // namespace

int collectBundle(const std::string& given, std::string& line) {
    std::string folder = trimmedFolder(given);
    const SystemCalls& calls = systemCalls();
    try {
        FileStatus status;
        long code = calls.status(folder.c_str(), &status);
        if (code == 0 && !status.directory)
            throw Failure{std::string(program) + ": " + folder + " is a file, not a folder"};
        if (code == 0) {
            bool empty = false;
            if ((code = folderIsEmpty(folder.c_str(), &empty)) != 0)
                fail("cannot read the folder " + folder, code);
            if (!empty)
                throw Failure{std::string(program) + ": " + folder +
                              " is not empty: name a new or an empty folder"};
        } else if (code != errorFileNotFound && code != errorPathNotFound) {
            fail("cannot use the folder " + folder, code);
        }

        Recording recording = recordWorkstation();

        // Written beside its place first, under a name that says whose it is, and moved into
        // place whole: an end part-way leaves no folder that looks like a bundle.
        std::unique_ptr<BundleWriter> writer;
        for (int attempt = 0; !writer; ++attempt) {
            std::string name = folder + "~pq-collect" + std::to_string(attempt);
            writer = std::make_unique<BundleWriter>(name);
            if (!writer->claimRoot()) {
                writer->keep();
                writer.reset();
                if (attempt == 99)
                    fail("cannot create a folder beside " + folder, errorFileExists);
            }
        }
        std::vector<std::string> leftOut;
        writeDrives(*writer, recording, leftOut);
        writer->file({"env"}, nullptr, environmentFile(recording, leftOut));
        writer->file({"registry.reg"}, nullptr, registryExport(recording, leftOut));
        writer->file({"about.txt"}, nullptr, windowsLines(aboutText(leftOut)));
        writer->moveTo(folder);
    } catch (const Failure& failure) {
        stopRecording();
        line = failure.line;
        return 255;
    }
    line = std::string(program) + ": the bundle is in " + folder;
    return 0;
}

int runCollector(int argc, char** argv) {
    std::string_view first = argc > 1 ? argv[1] : "";
    if (argc == 2 && (first == "-h" || first == "-?" || first == "/?" || first == "/h")) {
        std::fputs("Usage: prereq-collect FOLDER\n"
                   "  Runs the checks of prereq without reporting or repairing anything, and\n"
                   "  writes what they read into FOLDER, a new or an empty folder: a bundle that\n"
                   "  the checker replays anywhere (PREREQ_BUNDLE=FOLDER prereq).\n",
                   stdout);
        return 0;
    }
    if (argc != 2 || first.empty()) {
        std::fputs("Usage: prereq-collect FOLDER (a new or an empty folder)\n", stderr);
        return 255;
    }
    std::string line;
    int status = 255;
    try {
        std::string error;
        if (!platform::start(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 255;
        }
        status = collectBundle(first.data(), line);
    } catch (const std::bad_alloc&) {
        stopRecording();
        line = std::string(program) + ": out of memory";
        status = 255;
    }
    std::FILE* out = status == 0 ? stdout : stderr;
    std::fprintf(out, "%s\n", line.c_str());
    if (std::fflush(out) != 0 && status == 0)
        return 255;
    return status;
}
