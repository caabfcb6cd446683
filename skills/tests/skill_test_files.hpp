#pragma once

// Small helpers the skills tests share to lay out skill folders.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tarvo::skills::testing {

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string skill_text(std::string_view name, std::string_view description = "A test skill.",
                              std::string_view body = "Body.\n") {
  return "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) + "\n---\n" +
         std::string(body);
}

// A folder holding SKILL.md for `name`.
inline std::filesystem::path make_skill(const std::filesystem::path& folder, std::string_view name,
                                        std::string_view description = "A test skill.") {
  write_file(folder / "SKILL.md", skill_text(name, description));
  return folder;
}

}  // namespace tarvo::skills::testing
