/*
 * Turns an argument vector into one line of text, either by quoting each argument by itself or,
 * for a three-part `cmd /c` call, by wrapping the script untouched.
 */
#include "shell-runtime/token/command_line.hpp"

#include "common/text/ascii.hpp"


namespace tarvo::shell_runtime {
namespace {

// Only the part after the last slash or backslash counts, so a full path to CMD.EXE matches too.
bool names_command_interpreter(const std::string& program) {
  const auto slash = program.find_last_of("\\/");
  const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
  return common::ascii_iequals(name, "cmd") || common::ascii_iequals(name, "cmd.exe");
}

}  // namespace

std::string quote_windows_arg(const std::string& argument) {
  // An empty argument must become "" or it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(" \t\n\r\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    // Backslashes are held back until the next character shows whether they need doubling.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Two backslashes before a quote become five: four stand for the pair, the fifth escapes the
      // quote.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // Doubled so that a trailing backslash cannot escape the closing quote.
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

std::string build_command_line(const std::vector<std::string>& arguments) {
  const auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (arguments.size() == 3 && names_command_interpreter(arguments[0]) && common::ascii_iequals(arguments[1], "/c") &&
      arguments[0].find('"') == std::string::npos && !has_nul(arguments[0]) && !has_nul(arguments[2])) {
    // With /s, cmd strips just the outer quotes, so quotes inside the script survive.
    return "\"" + arguments[0] + "\" /s /c \"" + arguments[2] + "\"";
  }
  std::string line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line.push_back(' ');
    line += quote_windows_arg(argument);
  }
  return line;
}

}  // namespace tarvo::shell_runtime
