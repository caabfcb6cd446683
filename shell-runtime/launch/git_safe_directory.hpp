#pragma once

// Marks the Git repository enclosing the working folder as safe for Git
// through its configuration-by-environment variables: the command runs as
// the sandbox user, who does not own the repository, and Git would refuse
// it otherwise. Only the child's environment changes, never a Git
// configuration file.

#include <filesystem>
#include <map>
#include <string>

namespace tarvo::shell_runtime {

// Appends "safe.directory" entries for the repository and "<repo>/*" after
// those GIT_CONFIG_COUNT already announces (a count that is not a plain
// number counts as 0) and raises the count. Nothing when the working folder
// does not exist or no ".git" (folder or file) lies on its way up.
void add_git_safe_directory_env(std::map<std::string, std::string>& env, const std::filesystem::path& command_cwd);

}  // namespace tarvo::shell_runtime
