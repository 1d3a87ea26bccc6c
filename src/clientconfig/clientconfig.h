// The transaction gateway's client configuration file, tollancli.ini: audited on every run
// that finds the gateway, repaired and rewritten in fix mode.
#pragma once

#include "report/context.h"

#include <cstdint>
#include <string>

// The largest configuration file read, and the most that the checker reads of any file; a real
// one holds a few kilobytes. A larger file is treated as one that cannot be read.
inline constexpr std::uint64_t configurationCeiling = std::uint64_t(128) << 20;

// Prints the audit's report lines and records its checks in `context`; returns the number of
// problems left (1 when the file cannot be read). Counts the servers that use SNA into the
// context's snaServerCount. A file that is not `writable` (its folder came from no registry
// value) is audited, but never written.
int auditClientConfiguration(CheckContext& context, const std::string& path, bool writable = true);
