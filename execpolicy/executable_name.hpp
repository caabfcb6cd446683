#pragma once

// The form under which host executables are filed: a program written as
// git, Git.EXE or git.cmd is one program. Only ASCII letters are lowered,
// so the key never depends on a locale or a Unicode version.

#include <string>
#include <string_view>

namespace tarvo::execpolicy {

// ASCII letters lowered, then one trailing ".exe", ".cmd", ".bat" or ".com"
// removed: "Git.EXE" gives "git", "a.exe.bat" gives "a.exe".
std::string normalize_executable_name(std::string_view name);

}  // namespace tarvo::execpolicy
