// How a remedy's command puts a path on a cmd.exe command line: the catalog's only quoting
// rules, kept here so that a folder filled in later, by hand or from a run's own values, is
// quoted the same way. An administrator pastes the command into a console, often an elevated
// one.
//
// - A path stands whole in double quotes, so that blanks, parentheses, & and ^ in it are
//   only text. cmd's own commands (copy, if exist, attrib) take it as it is; a folder that
//   ends in a backslash makes a doubled one inside the path, which Windows reads as one.
// - A program that splits its command line as the C runtime does (reg) reads a backslash
//   before a closing quote as a quote of the text, and the rest of the line as its
//   argument: a folder given to it goes through a for loop whose %~fI is the folder's full
//   path without a trailing backslash.
// - A value put in must hold no double quote (no Windows name does) and no %, which the
//   console expands (%NAME%); where it does, the remedy's words serve, not its command.
#pragma once

#include <string>
#include <string_view>

// `path` as one argument of cmd's own commands.
std::string cmdPath(std::string_view path);

// `command` run with fullPathArgument standing for the full path of `folder`, without a
// trailing backslash. The loop variable is written for a console; a batch file doubles it.
std::string withFullPathOf(std::string_view folder, std::string_view command);
inline constexpr std::string_view fullPathArgument = R"("%~fI")";
