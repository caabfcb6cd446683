/*
 * Adjusts or turns away file-writing tool calls according to the artifact format named in the
 * user's request. Both entry points begin with requested_artifact_format and leave the call alone
 * unless exactly one format comes back. align_patch_paths_to_artifact then rewrites the paths of
 * created files, while steer_deck_creation changes nothing and returns text in place of running
 * the call.
 */
#include "assistant/file_changes/artifact_alignment.hpp"

#include "assistant/records/record_rules.hpp"
#include "assistant/routing/message_text.hpp"
#include "common/json/json_member.hpp"
#include "common/text/ascii.hpp"

#include <algorithm>
#include <span>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::string_view kUseCreatePresentation =
    "Use create_presentation for this deck creation request. The Markdown bullet converter cannot preserve designed "
    "layout, pictures or speaker-note sources. Author editable native elements, then verify_document and inspect "
    "every slide. It is available only for an explicitly requested text-only outline or content conversion.";

constexpr std::string_view kDeckExclusions[] = {"outline only", "text-only", "bullet-only",
                                                "大纲",         "纯文本",    "仅文字"};
constexpr std::string_view kCreationWords[] = {"create", "make", "build", "generate",
                                               "创建",   "生成", "制作",  "做一"};

// The path moved to `format`, or none when it keeps its own extension.
std::optional<std::string> aligned_path(std::string_view path, std::string_view format) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = path.substr(name_start);
  // There is no file name to extend, as in "reports/" or "..".
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A leading dot does not start an extension: for docx, "notes" becomes "notes.docx" and ".notes"
  // becomes ".notes.docx".
  if (dot == std::string_view::npos || dot == 0) return std::string(path) + "." + std::string(format);
  const std::string_view extension = name.substr(dot + 1);
  if (!common::ascii_iequals(extension, "md") && !common::ascii_iequals(extension, "markdown")) return std::nullopt;
  // `dot` counts from the start of the name, hence the sum. In "docs.v1/plan.md" the name starts
  // at 8 and its dot is at 4, so 12 characters are kept and the dot in the folder is ignored.
  return std::string(path.substr(0, name_start + dot)) + "." + std::string(format);
}

void align_member(json& object, std::string_view format) {
  const std::string* path = common::json_string_member(object, "path");
  if (path == nullptr) return;
  if (auto moved = aligned_path(*path, format)) object["path"] = std::move(*moved);
}

// Takes a whole path, where path_ends_with_pptx takes a bare extension.
bool ends_with_pptx(std::string_view path) {
  constexpr std::string_view kSuffix = ".pptx";
  return path.size() >= kSuffix.size() && common::ascii_iequals(path.substr(path.size() - kSuffix.size()), kSuffix);
}

}  // namespace

std::optional<std::string> requested_artifact_format(std::string_view request) {
  const std::vector<std::string_view> formats = artifact_format_label(request);
  // Two formats in one request leave no way to tell which one the file should have, so that counts
  // as none.
  if (formats.size() != 1) return std::nullopt;
  return std::string(formats.front());
}

json align_patch_paths_to_artifact(std::string_view request, json arguments) {
  const auto format = requested_artifact_format(request);
  if (!format || !arguments.is_object()) return arguments;
  const std::string* type = common::json_string_member(arguments, "type");
  if (type != nullptr && *type == "create_file") {
    align_member(arguments, *format);
    return arguments;
  }
  const auto changes = arguments.find("changes");
  if (changes == arguments.end() || !changes->is_array()) return arguments;
  for (json& change : *changes) {
    const std::string* op = common::json_string_member(change, "op");
    // Other operations keep their path, which has to go on naming the file they refer to.
    if (op != nullptr && *op == "add") align_member(change, *format);
  }
  return arguments;
}

std::optional<std::string> steer_deck_creation(std::string_view request, std::string_view tool,
                                               const json& arguments) {
  // An empty optional compares unequal to the text, so this also covers a request without a single
  // clear format.
  if (requested_artifact_format(request) != "pptx") return std::nullopt;
  const std::string lowered = common::ascii_lower(request);
  // An exclusion outweighs a creation word: "make a text-only deck" is not steered. The lists are
  // matched against the lowered request, so their English entries must be in lower case.
  if (contains_any(lowered, kDeckExclusions) || !contains_any(lowered, kCreationWords)) return std::nullopt;
  if (tool == "convert_file") {
    const std::string* target = common::json_string_member(arguments, "target_ext");
    if (target != nullptr && path_ends_with_pptx(*target)) return err_use_create_presentation();
    return std::nullopt;
  }
  if (tool != "apply_patch") return std::nullopt;
  const std::string* type = common::json_string_member(arguments, "type");
  const std::string* path = common::json_string_member(arguments, "path");
  if (type != nullptr && *type == "create_file" && path != nullptr && ends_with_pptx(*path)) {
    return err_use_create_presentation();
  }
  const json* changes = common::json_member(arguments, "changes");
  if (changes != nullptr && patch_adds_presentation(*changes)) return err_use_create_presentation();
  return std::nullopt;
}

bool path_ends_with_pptx(std::string_view text) {
  while (text.starts_with('.')) text.remove_prefix(1);
  return common::ascii_iequals(text, "pptx");
}

std::string err_use_create_presentation() { return std::string(kUseCreatePresentation); }

}  // namespace tarvo::assistant
