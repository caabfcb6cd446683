/*
 * Builds the `python3 -c` command that reports the Python version, importable names, pip and uv as
 * one JSON object. Each name is filtered, placed in the script as a Python string, and the whole
 * script is then quoted for the shell.
 */
#include "assistant/chat/executors/python_env/python_probe.hpp"

#include "common/text/shell_quote.hpp"
#include "common/text/unicode.hpp"

namespace tarvo::assistant {
namespace {

constexpr std::string_view kNamesMarker = "{names}";

// Catching Exception makes a package that is present but fails while loading count as False, like
// an absent one.
constexpr std::string_view kProbeScript =
    "import importlib, json, shutil, sys\n"
    "names = [{names}]\n"
    "results = {}\n"
    "for n in names:\n"
    "    try:\n"
    "        importlib.import_module(n)\n"
    "        results[n] = True\n"
    "    except Exception:\n"
    "        results[n] = False\n"
    "print(json.dumps({\n"
    "    'python_version': sys.version.split()[0],\n"
    "    'packages': results,\n"
    "    'has_pip': shutil.which('pip') is not None or shutil.which('pip3') is not None,\n"
    "    'has_uv': shutil.which('uv') is not None,\n"
    "}))\n";

}  // namespace

// Dropping quotes and backslashes keeps a name inside its Python literal: `a'b` becomes `ab`.
// next_scalar advances `index`, which the loop itself never does.
std::string probe_import_name(std::string_view requested) {
  std::string kept;
  for (size_t index = 0; index < requested.size();) {
    const size_t start = index;
    const char32_t scalar = common::next_scalar(requested, index);
    if (scalar == U'.' || scalar == U'_' || (scalar != U'\uFFFD' && common::is_alphanumeric(scalar))) {
      kept.append(requested.substr(start, index - start));
    }
  }
  return kept;
}

std::string python_probe_script(std::span<const std::string> requested) {
  std::string names;
  for (const std::string& name : requested) {
    // Even a name filtered down to nothing adds `''`, so this test is true only for the first
    // name.
    if (!names.empty()) names += ", ";
    names += '\'' + probe_import_name(name) + '\'';
  }
  std::string script(kProbeScript);
  script.replace(script.find(kNamesMarker), kNamesMarker.size(), names);
  return script;
}

std::string python_probe_command_line(std::span<const std::string> requested) {
  return "python3 -c " + common::shell_single_quoted(python_probe_script(requested));
}

}  // namespace tarvo::assistant
