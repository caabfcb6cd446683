#pragma once

// The skills of one call: a map from skill name to record, filled with the
// built-in skills and then the skill folders found under the roots (a later
// find replaces an earlier one of the same name), and the lookup by name or
// alias. Built afresh by every caller; nothing is cached between calls.

#include "skills/skill_record.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvo::skills {

inline constexpr std::string_view kRegistryLogTarget = "tarvo_skills::registry";

using SkillRegistry = std::unordered_map<std::string, SkillRecord>;

// Walks each root (depth 0 to 5, links followed, version-control and
// package folders pruned) and inserts every skill that loads. Returns how
// many were inserted, replacements included.
std::size_t scan_skill_dirs(SkillRegistry& registry, const std::vector<std::filesystem::path>& roots);

// The canonical name of an alias ("Impeccable" -> "design-review"), else
// `name` unchanged.
std::string canonical_skill_name(std::string_view name);

// The record under the canonical name of `name`, else under `name` itself.
const SkillRecord* find_skill(const SkillRegistry& registry, std::string_view name);

// The built-in skills, then the skills under skill_search_roots(folders).
SkillRegistry assemble_registry(const std::vector<std::filesystem::path>& folders);

}  // namespace tarvo::skills
