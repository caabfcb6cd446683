#pragma once

// The command line, read as a Linux program reads it, before the program
// reads its configuration, opens a display or touches a file: "-h"/"--help"
// prints the usage, "-V"/"--version" the version, and anything else is
// refused with the usage on standard error and exit status 2. An answer
// that cannot be written out (a full disk, a closed pipe) ends with status 1
// and says so on standard error, as GNU programs check their output.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kHelpOption = "--help";
inline constexpr std::string_view kVersionOption = "--version";
inline constexpr char kHelpShortOption = 'h';
inline constexpr char kVersionShortOption = 'V';
// The status of a command line the program does not understand, as GNU
// programs give it.
inline constexpr int kUsageExitCode = 2;
// The status of an answer that could not be written out.
inline constexpr int kWriteErrorExitCode = 1;

// The usage text, ending in a line break.
std::string usage_text();

// What the command line makes the program print before it ends.
struct CommandLineAnswer {
  std::string text;
  bool to_standard_error = false;
  int exit_code = 0;
};

// The answer for `args` (the program path first, never an option), read
// left to right: the first help or version option is answered, the first
// argument that is neither is refused with the usage. None when the line
// holds nothing but the program path, and the program starts.
std::optional<CommandLineAnswer> command_line_answer(std::span<const std::string_view> args);

// Writes `answer` out to its stream and returns the status the program ends
// with: the answer's own, or kWriteErrorExitCode when standard output did not
// take it all (the cause then goes to standard error).
int write_command_line_answer(const CommandLineAnswer& answer);

}  // namespace tarvo::desktop
