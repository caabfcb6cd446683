#pragma once

// The texts of skills/builtin/ compiled into the program (generated at
// build time by embed_skill_texts.cmake), keyed by their path below that
// folder, e.g. "documents/references/layout-and-review.md", with CRLF line
// ends.

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::skills {

struct EmbeddedSkillFile {
  std::string_view path;
  std::string text;
};

const std::vector<EmbeddedSkillFile>& embedded_skill_files();

// Every line feed preceded by a carriage return.
std::vector<EmbeddedSkillFile> with_crlf(std::vector<EmbeddedSkillFile> files);

}  // namespace tarvo::skills
