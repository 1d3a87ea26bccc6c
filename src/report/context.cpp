#include "report/context.h"

RunOptions runOptions;
int fixableCount = 0;
int snaServerCount = 0;

bool pathListContains(std::string_view list, std::string_view sought) {
    return !sought.empty() && list.find(sought) != std::string_view::npos;
}
