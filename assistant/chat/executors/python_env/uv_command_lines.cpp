/*
 * Builds command lines as text and runs nothing. uv_folders derives the folders from one home,
 * uv_prefix turns them into variable assignments in front of the quoted program, and the install
 * and venv lines append their own words to that prefix.
 */
#include "assistant/chat/executors/python_env/uv_command_lines.hpp"

#include "common/text/shell_quote.hpp"

namespace tarvo::assistant {
namespace {

using common::shell_single_quoted;

std::string uv_prefix(const UvFolders& folders, std::string_view uv) {
  // Assignments in front of a command hold for that command alone, so the shell's own environment
  // is unchanged. Tools and interpreters share one bin folder.
  return "UV_CACHE_DIR=" + shell_single_quoted(folders.cache.native()) +
         " UV_PYTHON_INSTALL_DIR=" + shell_single_quoted(folders.python_installs.native()) +
         " UV_TOOL_DIR=" + shell_single_quoted(folders.tools.native()) +
         " UV_TOOL_BIN_DIR=" + shell_single_quoted(folders.bin.native()) +
         " UV_PYTHON_BIN_DIR=" + shell_single_quoted(folders.bin.native()) + " " + shell_single_quoted(uv);
}

}  // namespace

UvFolders uv_folders(const std::filesystem::path& command_home) {
  const std::filesystem::path data = command_home / ".local" / "share" / "uv";
  return {.cache = command_home / ".cache" / "uv",
          .python_installs = data / "python",
          .tools = data / "tools",
          .bin = command_home / ".local" / "bin"};
}

std::string uv_lookup_line(std::string_view uv) {
  // `which uv` runs only if the given program fails, so the output is normally a version or else a
  // path.
  return shell_single_quoted(uv) + " --version 2>/dev/null || which uv";
}

std::string uv_python_install_line(const UvFolders& folders, std::string_view uv, std::string_view version) {
  return uv_prefix(folders, uv) + " python install " + shell_single_quoted(version);
}

std::string uv_venv_line(const UvFolders& folders, std::string_view uv, const std::filesystem::path& venv,
                         std::string_view version) {
  std::string line = uv_prefix(folders, uv) + " venv " + shell_single_quoted(venv.native());
  // An empty version is left out, because quoting it would hand uv an empty argument.
  if (!version.empty()) line += " --python " + shell_single_quoted(version);
  return line;
}

std::string uv_pip_install_line(const UvFolders& folders, std::string_view uv, const std::filesystem::path& interpreter,
                                std::span<const std::string> packages) {
  std::string line = uv_prefix(folders, uv) + " pip install --python " + shell_single_quoted(interpreter.native());
  // Each package gets its own quotes, as one quoted string would reach uv as a single name.
  // Quoting only shapes shell words: '-r' would still be an option to uv, which is what
  // is_requirement_name rejects.
  for (const std::string& package : packages) line += " " + shell_single_quoted(package);
  return line;
}

}  // namespace tarvo::assistant
