/*
 * Answers the model's requests to browse skills and to install one, turning each JSON argument
 * object into a JSON result or an error text. Consulting rebuilds the turn's registry from the
 * authorised roots, then returns the catalogue, one guide or one reference, depending on which
 * arguments are strings. Installing is a sequence of gates: the path check, loading, the built-in
 * name check, then the confirmations. Nothing is copied until they have all passed. No state is
 * kept between calls, so a confirmed install repeats every check that its preview ran.
 */
#include "assistant/chat/executors/skill_executors.hpp"

#include "assistant/chat/executors/command_hand.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "cua/client/approvals/computer_use_switch.hpp"
#include "documents/files/authorized_roots.hpp"
#include "platform/files/paths.hpp"
#include "skills/builtin_skills.hpp"
#include "skills/skill_install.hpp"
#include "skills/skill_references.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Upper limit handed to `scalar_prefix` for each catalogue description; the guide returns the
// description in full.
constexpr std::size_t kCatalogueDescriptionLength = 320;
constexpr std::string_view kComputerUseSkill = "computer-use";

// The reference a guide of an unchanged built-in skill carries along.
constexpr std::pair<std::string_view, std::string_view> kLoadedReferences[] = {
    {"documents", "references/layout-and-review.md"},
    {"spreadsheets", "references/typed-workbooks.md"},
    {"presentations", "references/design-and-authoring.md"},
};

// The error-code overload keeps a missing or unreadable path from throwing; such a path just
// counts as no folder.
bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Paths may hold bytes that are not UTF-8, and nlohmann's default `dump` throws on those, so path
// text goes through here before it enters a result.
std::string path_text(const fs::path& path) { return common::lossy_utf8(path.string()); }

// The pointer refers into `arguments` and is good only while that object lives unchanged. A value
// of another type reads as absent, so `{"name": 5}` gives null, while an empty string is still
// returned as present.
const std::string* string_member(const json& arguments, const char* name) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find(name);
  if (found == arguments.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

// Only a JSON `true` counts. The string "true", the number 1 and a missing member all read as
// false, so a loosely typed call cannot pass for the user's consent.
bool true_member(const json& arguments, const char* name) {
  const auto found = arguments.find(name);
  return found != arguments.end() && found->is_boolean() && found->get<bool>();
}

// The built-in skill an installed skill of this name would stand in for,
// directly or through an alias.
std::optional<std::string> builtin_named(std::string_view name) {
  // This registry is local, so the result must be a copy of the name rather than a pointer to the
  // record. It holds only built-ins, which keeps folder skills of the turn from affecting the
  // answer.
  skills::SkillRegistry builtin;
  skills::builtin_skills(builtin);
  if (const skills::SkillRecord* found = skills::find_skill(builtin, name)) return found->name;
  return std::nullopt;
}

// What the user is shown before anything is installed.
json install_preview(const skills::SkillRecord& skill, const std::optional<std::string>& hand, bool overwrite) {
  std::error_code error;
  json destination = nullptr;
  bool installed = false;
  if (auto folder = skills::skills_install_dir()) {
    destination = path_text(*folder / skill.name);
    // `symlink_status` does not follow links, so even a dangling link at the destination counts as
    // something installed.
    installed = fs::exists(fs::symlink_status(*folder / skill.name, error));
  }
  std::string ask = fmt::format(kInstallAskText, skill.name, path_text(skill.root));
  if (hand) ask += fmt::format(kInstallAskCommandWrittenText, *hand);
  // The preview is a successful result, not an error. `replaces_installed` needs both facts: with
  // a copy present but `overwrite` false it stays false. `installs_at` is null when there is no
  // install folder.
  return json{{"status", "needs_confirmation"},
              {"source", path_text(skill.root)},
              {"name", skill.name},
              {"description", skill.description},
              {"scripts", skill.scripts.size()},
              {"installs_at", std::move(destination)},
              {"replaces_installed", installed && overwrite},
              {"written_by_command", hand ? json(*hand) : json(nullptr)},
              {"ask_user", std::move(ask)}};
}

tl::expected<json, std::string> catalogue(store::Connection& connection) {
  auto registry = skills_for_turn(connection);
  if (!registry) return tl::unexpected(std::move(registry).error());
  const bool computer_use = cua_client::computer_use_enabled(connection);
  // These pointers refer into `registry`, which therefore has to stay unchanged until the entries
  // are built.
  std::vector<const skills::SkillRecord*> listed;
  for (const auto& [name, skill] : *registry) {
    if (computer_use || name != kComputerUseSkill) listed.push_back(&skill);
  }
  std::ranges::sort(listed, {}, &skills::SkillRecord::name);
  json entries = json::array();
  for (const skills::SkillRecord* skill : listed) {
    entries.push_back({{"name", skill->name},
                       {"description", std::string(common::scalar_prefix(skill->description,
                                                                         kCatalogueDescriptionLength))}});
  }
  return json{{"skills", std::move(entries)}};
}

// The built-in reference, when the found skill is the built-in one
// unchanged and its copy of the reference matches the built-in text.
json loaded_reference(std::string_view requested, const skills::SkillRecord& found) {
  // The lookup uses the name as the caller wrote it, not `found.name`. Asking for "documents"
  // selects `references/layout-and-review.md`; a name without a row, an alias included, gets null
  // and the guide goes out without a reference.
  const auto row = std::ranges::find(kLoadedReferences, requested, &std::pair<std::string_view, std::string_view>::first);
  if (row == std::end(kLoadedReferences)) return nullptr;
  skills::SkillRegistry builtin;
  skills::builtin_skills(builtin);
  const skills::SkillRecord* original = skills::find_skill(builtin, requested);
  // A folder skill may carry a built-in's name with other instructions; the built-in's reference
  // must not be attached to those.
  if (original == nullptr || original->body != found.body) return nullptr;
  auto text = skills::read_skill_file(found, row->second);
  auto original_text = skills::read_skill_file(*original, row->second);
  if (!text || !original_text) return nullptr;
  // The bodies had to match exactly, but here white space at either end is ignored. The text sent
  // is the found skill's own copy, untrimmed.
  if (common::trim_white_space_view(*text) != common::trim_white_space_view(*original_text)) return nullptr;
  return json{{"reference", row->second}, {"body", *text}};
}

tl::expected<json, std::string> guide(store::Connection& connection, std::string_view requested,
                                      const skills::SkillRecord& skill) {
  json scripts = json::array();
  for (const skills::SkillScript& script : skill.scripts) {
    scripts.push_back({{"name", script.name},
                       {"path", path_text(script.path)},
                       {"kind", common::ascii_lower(skills::script_kind_name(script.kind))}});
  }
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(std::move(roots).error());
  json workdir = nullptr;
  // The first root that exists as a folder wins: if the first of two roots is gone from disk, the
  // second becomes the workdir. With none left it stays null.
  for (const std::string& root : *roots) {
    if (is_folder(root)) {
      workdir = root;
      break;
    }
  }
  return json{{"name", skill.name},
              {"description", skill.description},
              {"body", skill.body},
              {"loaded_reference", loaded_reference(requested, skill)},
              {"references", skills::list_skill_references(skill)},
              {"execution", {{"guidance", kSkillExecutionGuidance}, {"workdir", std::move(workdir)}}},
              {"root", path_text(skill.root)},
              {"scripts", std::move(scripts)}};
}

}  // namespace

tl::expected<skills::SkillRegistry, std::string> skills_for_turn(store::Connection& connection) {
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(std::move(roots).error());
  std::vector<fs::path> folders;
  for (const std::string& root : *roots) {
    // Roots that are no longer folders are skipped without an error, and the others keep their
    // order. An empty list is still passed on, so the built-in skills remain available.
    if (is_folder(root)) folders.emplace_back(root);
  }
  return skills::assemble_registry(folders);
}

tl::expected<json, std::string> run_consult_skill(store::Connection& connection, const json& arguments) {
  const std::string* name = string_member(arguments, "name");
  const std::string* reference = string_member(arguments, "reference");
  if (name == nullptr) {
    // A reference on its own is refused instead of falling through to the catalogue, which would
    // hide the mistake from the model.
    if (reference != nullptr) return tl::unexpected(std::string(kReferenceNeedsName));
    return catalogue(connection);
  }
  auto registry = skills_for_turn(connection);
  if (!registry) return tl::unexpected(std::move(registry).error());
  // The record belongs to `registry`, so everything below has to finish before that goes out of
  // scope.
  const skills::SkillRecord* skill = skills::find_skill(*registry, *name);
  if (skill == nullptr) {
    return tl::unexpected("no such skill `" + *name +
                          "`. Call consult_skill without a name to discover installed workflows.");
  }
  // A reference request returns just that text and skips the guide, along with its scripts,
  // workdir and execution guidance.
  if (reference != nullptr) {
    auto text = skills::read_skill_file(*skill, *reference);
    if (!text) return tl::unexpected(text.error().message());
    return json{{"name", skill->name}, {"reference", *reference}, {"body", std::move(*text)}};
  }
  return guide(connection, *name, *skill);
}

// Takes up to three calls. Without `user_confirmed` the answer is a preview, even if
// `command_written_confirmed` is set. With `user_confirmed` alone, a folder that a command wrote
// is refused with the reason. Only with both flags, or with no command's hand found, does the copy
// run.
tl::expected<json, std::string> run_install_skill(store::Connection& connection, const json& arguments) {
  const std::string* source = string_member(arguments, "source");
  if (source == nullptr) return tl::unexpected(std::string(kSourceRequired));
  const bool overwrite = true_member(arguments, "overwrite");
  // The model names the source, so it must lie under the turn's roots like
  // any path a file tool reads; what was checked is what is copied.
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(std::move(roots).error());
  auto checked = documents::require_absolute_tool_path(*source, *roots);
  if (!checked) return tl::unexpected(std::move(checked).error());
  auto skill = skills::load_skill_source(*checked);
  if (!skill) return tl::unexpected(skill.error().message());
  // A folder skill of a built-in's name would take its place in every turn.
  if (const auto builtin = builtin_named(skill->name)) {
    return tl::unexpected(fmt::format(kInstallBuiltinNameText, skill->name, path_text(skill->root), *builtin));
  }
  // Looked up before the confirmation test because both outcomes need it: the preview tells the
  // user about it, and the confirmed call may be refused for it.
  const auto hand = command_hand_in(skill->root);
  if (!true_member(arguments, "user_confirmed")) return install_preview(*skill, hand, overwrite);
  if (hand && !true_member(arguments, "command_written_confirmed")) {
    return tl::unexpected(fmt::format(kInstallCommandWrittenText, path_text(skill->root), *hand));
  }
  // `overwrite` is passed on as the model gave it, and the answer below is taken from what the
  // installer returned, not from the record loaded earlier.
  auto installed = skills::install_skill_folder(*checked, overwrite);
  if (!installed) return tl::unexpected(installed.error().message());
  return json{{"installed_at", path_text(installed->path)},
              {"name", installed->skill.name},
              {"description", installed->skill.description},
              {"scripts", installed->skill.scripts.size()},
              {"overwrote_previous", installed->replaced}};
}

}  // namespace tarvo::assistant
