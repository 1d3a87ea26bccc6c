// The report goes to standard output through one buffered stream, flushed at each line end
// so that an administrator watching the console sees each finding as it is made. In a
// console window it is written in UTF-16 instead, so that it reads as the same characters
// whatever the console's code page; redirected, its bytes are as given.
#pragma once

#include <string>
#include <string_view>

namespace report {

void print(std::string_view text);
void print(long long number);
// A line feed, then a flush of standard output.
void endLine();
void flush();
// Flushes what is left; false when any part of the report could not be written, with the
// system's reason in `error`. A script that keeps the report must learn that it lost it.
bool finish(std::string& error);

// What is printed from now on is in UTF-8 (the JSON view), not in the system's code page.
void printUtf8(bool utf8);

// From now on what is printed is appended to `into` instead, with no flush; null prints
// again. The one place where a line is either printed, recorded or dropped.
void collectInto(std::string* into);
// From now on what is printed is dropped, until the next collectInto.
void discard();

} // namespace report
