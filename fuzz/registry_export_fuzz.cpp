// Any bytes given as registry exports are either read or refused with a line number; nothing
// may crash, hang or read out of bounds. Four zero bytes separate one export from the next, as
// PREREQ_REGISTRY names several; the exports are read in blocks of a size that the length of
// the input gives, so that lines fall across the ends of blocks everywhere.
#include "platform/registry-export.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::size_t block = 1 + size % 61;
    platform::RegistryIndex index;
    for (;;) {
        auto cut = rest.find(std::string_view("\0\0\0\0", 4));
        std::string_view bytes = rest.substr(0, cut);
        platform::ExportError error;
        if (!index.add(platform::readingOf(bytes), platform::readingAgainOf(bytes), error, block)) {
            if (error.what.empty())
                std::abort(); // a refusal must say why
            return 0;
        }
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 4);
    }
    platform::RegistryRoots roots;
    if (!index.copyInto(roots))
        std::abort(); // the values of a key checked, and then not read
    return 0;
}
