#pragma once

// The nine skills compiled into the program, so the model has guidance for
// the program's own document, presentation, spreadsheet, PDF, image and
// computer-use tools even when no skill folder exists on disk.

#include "skills/skill_registry.hpp"

#include <cstddef>
#include <string_view>

namespace tarvo::skills {

// Inserts the built-in skills (root "bundled/<name>", their reference texts
// embedded) and returns how many were inserted.
std::size_t builtin_skills(SkillRegistry& registry);

}  // namespace tarvo::skills
