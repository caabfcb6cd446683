#pragma once

// The short Python program check_python_deps runs in the sandbox: it tries
// to import each requested name and prints one JSON object with the
// interpreter's version, what imported, and whether pip and uv are on the
// search path.
//
// A requested name enters the program's source only after everything but
// letters and numbers (of any script), "." and "_" is dropped, so no name
// can end its string literal; the whole program then travels to python3 as
// one single-quoted shell word.

#include <span>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// The name as the probe tries it: "a'b\"c" becomes "abc", "my-pkg" "mypkg".
std::string probe_import_name(std::string_view requested);

// The program with {names} replaced by the prepared names, each between
// single quotes, joined by ", "; one line feed after every line.
std::string python_probe_script(std::span<const std::string> requested);

// "python3 -c '<script>'" for /bin/sh.
std::string python_probe_command_line(std::span<const std::string> requested);

}  // namespace tarvo::assistant
