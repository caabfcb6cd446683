#pragma once

// The one-line form of an argument vector by the rules the Windows C
// runtime splits a command line with. Commands here are started with their
// argument vector as it is; this form is what the runner shows of one.

#include <string>
#include <vector>

namespace tarvo::shell_runtime {

// Unchanged when non-empty without space, tab, line end or double quote;
// else in double quotes, backslashes before a quote or the end doubled.
std::string quote_windows_arg(const std::string& argument);

// `cmd /c <script>` (name and switch in any case) keeps its script
// unescaped: "<cmd>" /s /c "<script>"; everything else is each argument
// quoted and joined with spaces.
std::string build_command_line(const std::vector<std::string>& arguments);

}  // namespace tarvo::shell_runtime
