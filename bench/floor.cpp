// The floor that bench/run measures the checker against: built with the same compiler and
// flags, it only prints the checker's banner the way the checker prints it.
#include <cstdio>
#include <string_view>

int main() {
    constexpr std::string_view banner =
        "-------------------------------------------------------------------------------\n"
        "  Veltrane Marrowind Tollan and Parrow Application Adapter \n"
        "  Install Checker version 2.0, compiled Feb 12 1999\n"
        "-------------------------------------------------------------------------------\n\n";
    std::fwrite(banner.data(), 1, banner.size(), stdout);
    return 0;
}
