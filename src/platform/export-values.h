// The value lines of a registry export: checked, and read into a key's values when wanted.
#pragma once

#include "platform/registry-export.h"

#include <map>
#include <string>
#include <string_view>

namespace platform::regfile {

// Checks value lines and, given a map, puts their values in it.
class ValueParser {
  public:
    ValueParser(ExportError& error, bool unicodeData) : error_(error), unicodeData_(unicodeData) {}

    // Version 5 exports hold string data in UTF-16.
    void holdUtf16Strings() { unicodeData_ = true; }

    bool fail(int line, std::string what) {
        error_.line = line;
        error_.what = std::move(what);
        return false;
    }

    // The value line `line`, the `number`th; `inKey` when a key line came before it.
    // `lost`: a character of the line had no Windows-1252 byte.
    bool valueLine(std::string_view line, int number, bool inKey,
                   std::map<std::string, RegistryValue>* values, bool lost);

    std::string joined; // a value over continuation lines

  private:
    // Reads a quoted text starting at line[pos] == '"'; leaves pos after the closing quote.
    // The text goes to `out` where there is one; `size` is told its length.
    bool quoted(std::string_view line, std::size_t& pos, std::string* out, std::size_t& size);

    bool valueData(std::string_view data, RegistryValue& value, bool kept);

    bool hexBytes(std::string_view data, RegistryValue& value, bool kept);

    ExportError& error_;
    bool unicodeData_;
    int line_ = 0;
    std::string name_;
    RegistryValue value_;
};

} // namespace platform::regfile
