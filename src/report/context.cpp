#include "report/context.h"

bool pathListContains(std::string_view list, std::string_view sought) {
    return !sought.empty() && list.find(sought) != std::string_view::npos;
}
