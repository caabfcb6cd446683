#pragma once

// The account tools run by the system account store: an absolute program
// path, an explicit argument vector, a fixed environment, and what the tool
// reads given on its standard input (so a secret never shows in a process
// listing).

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

struct ToolRun {
  int status = 0;  // the exit status; 127 when it could not start, 128 + signal when killed
  std::string output;  // standard output and error, for the log of a failure
};

ToolRun run_account_tool(const std::string& program, const std::vector<std::string>& arguments,
                         std::string_view input);

}  // namespace tarvo::platform
