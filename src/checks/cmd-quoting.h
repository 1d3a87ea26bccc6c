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
//   console expands (%NAME%), nor a character that a console would not take as it is or that
//   would make the command show otherwise than it runs: a control character (U+0000 to U+001F,
//   U+007F to U+009F) or an invisible one that formats text or breaks its line: the
//   bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F, U+202A to
//   U+202E, U+2066 to U+2069), the zero-width ones (U+200B to U+200D, U+2060 to U+2065, U+206A
//   to U+206F, U+FEFF) and the line and paragraph separators (U+2028, U+2029). The value is
//   taken as the characters that its code page gives it. Where it holds one, the remedy's words
//   serve, not its command.
// - A folder put in must be a full path on one of the workstation's drives, a letter, a colon
//   and a backslash first (C:\), that the checker itself would open: never a network path
//   (\\server\share, to which an elevated console gives the administrator's credentials), a
//   pipe or a device (\\.\pipe\name, \\?\GLOBALROOT\..., \\.\PhysicalDrive0, a folder
//   named NUL or COM1), a path with a wildcard, nor a relative one (C:Tollan, \Tollan,
//   ..\Tollan), which leads wherever the console stands.
#pragma once

#include <string>
#include <string_view>

// False for UTF-8 text that holds a character a command must not hold (above): a double quote,
// a %, a control character or an invisible formatting character.
bool typedAsItIs(std::string_view utf8);
// True for a folder, in the system's code page, that a command may name (above).
bool commandMayName(std::string_view folder);

// `path` as one argument of cmd's own commands.
std::string cmdPath(std::string_view path);

// `command` run with fullPathArgument standing for the full path of `folder`, without a
// trailing backslash. The loop variable is written for a console; a batch file doubles it.
std::string withFullPathOf(std::string_view folder, std::string_view command);
inline constexpr std::string_view fullPathArgument = R"("%~fI")";
