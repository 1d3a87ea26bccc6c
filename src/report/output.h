// Standard output of one run, through one buffered stream. In a console window it is written
// in UTF-16 instead, so that it reads as the same characters whatever the console's code page;
// redirected, its bytes are as given.
#pragma once

#include <string>
#include <string_view>

namespace report {

class Console {
  public:
    // `utf8`: the text is UTF-8 (a document for a program), not in the system's code page.
    explicit Console(bool utf8 = false) : utf8(utf8) {}

    void print(std::string_view text);
    void print(long long number);
    // A line feed, then a flush: an administrator watching the console sees each line as it
    // is made.
    void endLine();
    void flush();
    // Flushes what is left; false when any part of the output could not be written, with the
    // system's reason in `error`. A script that keeps the report must learn that it lost it.
    bool finish(std::string& error);

  private:
    void check(long code);

    bool utf8;
    // The first failed write's error code; 0 while every write has succeeded.
    long writeError = 0;
};

} // namespace report
