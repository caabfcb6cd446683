#pragma once

// The executors of consult_skill (the catalogue of a turn's skills, one
// skill's guide, or one of its references) and install_skill (a skill
// folder under the turn's authorised roots copied into the user's library
// once the user, shown what and from where, agreed; never under a built-in
// skill's name, and a folder a command wrote only when the user was told
// so), and the turn's skills they both start from.

#include "skills/skill_registry.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kReferenceNeedsName = "A reference requires its skill name.";
inline constexpr std::string_view kSourceRequired = "`source` required";
// install_skill's preview: {0} the skill's name, {1} the source folder; then,
// when a command's hand is in it, {0} why.
inline constexpr std::string_view kInstallAskText =
    "Nothing was installed yet. Show the user that the skill `{0}` from {1} would be installed into their skill "
    "library (used in every workspace from the next turn on), and call install_skill again with the same source "
    "and user_confirmed=true only after they say yes.";
inline constexpr std::string_view kInstallAskCommandWrittenText =
    " Tell them too that a shell command wrote or changed this folder ({0}), so its instructions may come from a "
    "command rather than from them; add command_written_confirmed=true only if, told that, they still agree.";
// {0} the name, {1} the source, {2} the built-in skill.
inline constexpr std::string_view kInstallBuiltinNameText =
    "the skill `{0}` in {1} has the name of the built-in skill `{2}`, and installed it would replace that skill; "
    "built-in skills are never replaced. Give it another `name` in its SKILL.md to install it beside the built-in "
    "one.";
// {0} the source, {1} why.
inline constexpr std::string_view kInstallCommandWrittenText =
    "not installed: a shell command wrote or changed {0} ({1}). Install it only if the user, told exactly that, "
    "agrees: then call again with user_confirmed=true and command_written_confirmed=true.";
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
