// Any bytes given as a registry export are either read or refused with a line number;
// nothing may crash, hang or read out of bounds.
#include "platform/registry-export.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::RegistryRoots roots;
    platform::ExportError error;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!platform::parseRegistryExport(bytes, roots, error) && error.what.empty())
        std::abort(); // a refusal must say why
    return 0;
}
