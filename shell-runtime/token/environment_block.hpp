#pragma once

// The environment a sandboxed command is started with, in the one order the
// runner uses for it: names by their full Unicode upper case (ICU's root
// locale) compared as UTF-8 bytes, then by their own bytes; of names equal
// but for ASCII letter case only the first stays, so of `PATH` and `Path`
// the upper-case one. The block is what execve takes: "NAME=value" texts.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::shell_runtime {

using EnvironmentPairs = std::vector<std::pair<std::string_view, std::string_view>>;

// The pairs refer to the map's texts; the map must outlive them.
EnvironmentPairs sorted_environment_pairs(const std::map<std::string, std::string>& env);

}  // namespace tarvo::shell_runtime
