// A JSON document written as it is made: values go into a small buffer that is handed to the
// sink whenever it passes about a kilobyte,
// and at the end. Where a comma goes is kept apart from the buffer, so a flush can fall
// anywhere without changing a byte. The writer keeps the nesting it has opened and checks each
// call against it: a name outside an object, a value without its name in one, an end that
// does not match or an unended container makes finish() fail, so that a mistake of the
// caller never passes for a document.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

class JsonWriter {
  public:
    using Sink = std::function<void(std::string_view)>;

    // `indented`: one member or element a line, two blanks a level, as people read it.
    explicit JsonWriter(Sink sink, bool indented = false);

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
    // Hands over what is left; false when the calls did not make one whole document.
    bool finish();

  private:
    void beginValue();
    void endValue();
    void end(char container);
    void newLine(std::size_t depth);

    Sink sink_;
    bool indented_;
    std::string out_;
    // The containers open, '{' or '[', innermost last.
    std::vector<char> open_;
    // The next value opens its container or follows its member's name: no comma.
    bool first_ = true;
    // The open object has a name waiting for its value.
    bool named_ = false;
    bool done_ = false; // the document's one value is complete
    bool broken_ = false;
};

} // namespace report
