// The types by which the code names the report's sections and checks, without their names:
// enough for a header that only passes an id along. A file that names a check includes
// checks/check-id.h, so that adding an id rebuilds only the files that name one.
#pragma once

enum class SectionId : int;
enum class CheckId : int;
