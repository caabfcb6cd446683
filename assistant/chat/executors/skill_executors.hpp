#pragma once

// The executors of consult_skill (the catalogue of a turn's skills, one
// skill's guide, or one of its references) and install_skill (a skill
// folder under the turn's authorised roots copied into the user's library),
// and the turn's skills they both start from.

#include "skills/skill_registry.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kReferenceNeedsName = "A reference requires its skill name.";
inline constexpr std::string_view kSourceRequired = "`source` required";
inline constexpr std::string_view kSkillExecutionGuidance =
    "Run bundled scripts by absolute path with shell, using an authorized workspace as workdir/output directory. "
    "Skill discovery does not grant writes to the skill installation. Use only tools actually available in Tarvo; "
    "report a missing runtime, dependency or service rather than inventing a tool or silently substituting it.";

// The built-in skills, then those under the skill roots of the authorised
// roots that are folders; or the roots' error text.
tl::expected<skills::SkillRegistry, std::string> skills_for_turn(store::Connection& connection);

tl::expected<nlohmann::json, std::string> run_consult_skill(store::Connection& connection,
                                                            const nlohmann::json& arguments);

tl::expected<nlohmann::json, std::string> run_install_skill(store::Connection& connection,
                                                            const nlohmann::json& arguments);

}  // namespace tarvo::assistant
