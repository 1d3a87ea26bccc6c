// A JSON document written as it is made: values go into a small buffer that is printed
// (report/output.h) whenever it passes about a kilobyte, and at the end. Where a comma goes is
// kept apart from the buffer, so a flush can fall anywhere without changing a byte.
#pragma once

#include <string>
#include <string_view>

namespace report {

class JsonWriter {
  public:
    JsonWriter();

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The name of the next member of the open object.
    void name(const char* name);
    // `text` in the system's code page, as a string in UTF-8.
    void string(std::string_view text);
    // A value that is already JSON: a number, true, false, null, a literal string.
    void raw(std::string_view json);
    void boolean(bool value);
    void number(int value);
    // Prints what is left.
    void finish();

  private:
    void beginValue();
    void endValue();

    std::string out_;
    // The next value opens its object or array, or follows its member's name: no comma.
    bool first_ = true;
};

} // namespace report
