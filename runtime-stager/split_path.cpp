#include "runtime-stager/split_path.hpp"

#include <vector>

namespace tarvo::runtime_stager {

SplitPath split_path(std::string_view path) {
  bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> names;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(name);
    start = end + 1;
  }
  SplitPath split;
  if (names.empty()) return split;
  std::string parent = rooted ? "/" : "";
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) parent += '/';
    parent += names[i];
  }
  split.parent = std::move(parent);
  if (names.back() != "..") split.name = std::string(names.back());
  return split;
}

}  // namespace tarvo::runtime_stager
