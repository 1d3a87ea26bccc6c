// A workstation of a test's own, the same on either backend: files named by Windows paths on
// drive c, and a registry given as an export. On POSIX it is a scratch drive tree and an export
// file that the stand-in reads; on Windows (under Wine, in a prefix of the test's own) it is
// the system's own drive c and registry.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace workstation {

// Makes the workstation, with the registry that `exportText` (8-bit, header included)
// describes, and starts the platform on it.
void setUp(const std::string& exportText);
// Takes away every file, registry value and environment setting that the test made.
void tearDown();

// `path` is a Windows path on drive c ("C:\\Tollan\\bin\\tollancli.ini").
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
// Makes the file `size` bytes long; what it gains reads as zeros, and takes no room on a disk
// that keeps sparse files.
void resizeFile(const std::string& path, std::uintmax_t size);
void removeFile(const std::string& path);
void makeFolder(const std::string& path);
// Every file in the folders that the test made, as paths on drive c in lower case.
std::set<std::string> files();

// Sets a variable of the process environment until tearDown.
void setEnvironment(const std::string& name, const std::string& value);

// How many counted calls starting the platform makes: those that read the registry export.
extern const int startCalls;

} // namespace workstation
