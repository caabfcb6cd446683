#pragma once

// The walked files' paths of a scan, their texts one after another: a folder
// of a million files costs its names' bytes and an offset each, not a path
// object with its list of components per file.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::file_watch {

class PackedPaths {
 public:
  void push_back(const std::filesystem::path& path) {
    text_.append(path.native());
    ends_.push_back(text_.size());
  }
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view text(std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(start, ends_[i] - start);
  }
  std::filesystem::path operator[](std::size_t i) const { return std::filesystem::path(text(i)); }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

}  // namespace tarvo::file_watch
