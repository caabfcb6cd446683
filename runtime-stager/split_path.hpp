#pragma once

// A path given on the command line split into the folder above it and its
// last name, lexically: "." and repeated separators are ignored.

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::runtime_stager {

struct SplitPath {
  // nullopt for "/" and the empty path; "" for a bare name.
  std::optional<std::string> parent;
  // nullopt when there is no last name or it is "..".
  std::optional<std::string> name;
};

SplitPath split_path(std::string_view path);

}  // namespace tarvo::runtime_stager
