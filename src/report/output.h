// The report goes to standard output through one buffered stream, flushed at each line end
// so that an administrator watching the console sees each finding as it is made. In a
// console window it is written in UTF-16 instead, so that it reads as the same characters
// whatever the console's code page; redirected, its bytes are as given.
#pragma once

#include <string>
#include <string_view>

namespace report {

// Starts the output of a run, in the text view or, when `json`, the JSON view, which prints
// nothing until its document and that in UTF-8, not in the system's code page. Forgets an
// earlier run's failed write.
void startOutput(bool json);
// True while the JSON view is the one in use.
bool jsonView();

void print(std::string_view text);
void print(long long number);
// A line feed, then a flush of standard output.
void endLine();
void flush();
// Flushes what is left; false when any part of the report could not be written, with the
// system's reason in `error`. A script that keeps the report must learn that it lost it.
bool finish(std::string& error);

// In the JSON view, what is printed from now on is appended to `into` (a record's text)
// instead, with no flush; null prints again: the one place where a line is either printed or
// recorded.
void collectInto(std::string* into);

} // namespace report
