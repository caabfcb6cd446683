#pragma once

// A skill's references as consult_skill offers them: the list of exact
// paths, and the reading of one, from the embedded texts of a built-in skill
// or from a file inside the skill's folder, checked again at read time.

#include "skills/skill_record.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::skills {

inline constexpr std::size_t kReferenceLimit = 256 * 1024;
inline constexpr std::string_view kReferenceNotFound = "reference not found; use an exact path returned by consult_skill";
inline constexpr std::string_view kReferenceEscapes = "reference escapes skill root";
inline constexpr std::string_view kReferenceTooLarge =
    "reference exceeds 256 KiB; read a smaller section with the available file tools";

// Every reference path of the skill, sorted by bytes, each once.
std::vector<std::string> list_skill_references(const SkillRecord& skill);

// The text of the reference named exactly `reference`.
tl::expected<std::string, SkillError> read_skill_file(const SkillRecord& skill, std::string_view reference);

}  // namespace tarvo::skills
