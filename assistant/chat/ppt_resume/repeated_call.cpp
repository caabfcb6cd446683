/*
 * Refuses a call when the step log holds matching work, and does so only once `state.retried` is
 * set. One scan filters the log by tool name and hands the remaining steps to a test chosen by
 * tool. A download counts as soon as it was attempted, while an edit or a creation counts only if
 * its result recorded a path. Tools outside these three pass.
 */
#include "assistant/chat/ppt_resume/repeated_call.hpp"

#include "common/json/json_member.hpp"

#include <algorithm>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// A member of `value`, null when absent (or when `value` is no object).
json member_or_null(const json* value, std::string_view name) {
  const json* member = common::json_member(value, name);
  return member != nullptr ? *member : json(nullptr);
}

std::optional<std::string> extension_of(const json& path) {
  return path.is_string() ? path_extension(path.get_ref<const std::string&>()) : std::nullopt;
}

}  // namespace

std::optional<std::string> path_extension(std::string_view path) {
  // Without this test ".." would give an empty extension, because its last dot is at index 1. A
  // name such as "a.." ends the same way and gives none too.
  if (path.ends_with("..")) return std::nullopt;
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // "out/a.tar.gz" gives "gz", while "out/.png" (dot at 0) and "out/" (empty name) give none. "a."
  // gives an empty string, which is not the same as none.
  if (name.empty() || dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::optional<std::string> refuse_repeated_call(const PresentationRetryState& state, std::string_view tool_name,
                                                const json& arguments, std::span<const json> step_log) {
  if (!state.retried) return std::nullopt;
  auto earlier = [&](auto&& matches) {
    return std::any_of(step_log.begin(), step_log.end(), [&](const json& step) {
      const std::string* name = common::json_string_member(step, "name");
      return name != nullptr && *name == tool_name && matches(step);
    });
  };
  if (tool_name == "download_image") {
    const json url = member_or_null(&arguments, "url");
    const auto extension = extension_of(member_or_null(&arguments, "path"));
    const bool attempted = earlier([&](const json& step) {
      const json* step_arguments = common::json_member(step, "arguments");
      const json path = member_or_null(step_arguments, "path");
      // The file name may differ: the same url saved as "a.png" and then "b.png" matches, "b.jpg"
      // does not. Two paths without an extension match as well. The result is not looked at, so a
      // failed download also counts.
      return member_or_null(step_arguments, "url") == url && path.is_string() && extension_of(path) == extension;
    });
    if (attempted) return std::string(kRepeatedDownload);
  } else if (tool_name == "edit_presentation") {
    const bool done = earlier([&](const json& step) {
      // The whole argument objects are compared, so changing one value lets the edit run. The
      // recorded result path is what marks the earlier edit as done.
      return member_or_null(&step, "arguments") == arguments &&
             common::json_string_member(common::json_member(step, "result_summary"), "path") != nullptr;
    });
    if (done) return std::string(kRepeatedEdit);
  } else if (tool_name == "create_presentation") {
    const json* overwrite = common::json_member(arguments, "overwrite");
    // The type is tested before get<bool>(), which throws on other types; a non-boolean value
    // counts as no overwrite. An overwrite is refused even if the log holds no creation.
    const bool overwriting = overwrite != nullptr && overwrite->is_boolean() && overwrite->get<bool>();
    const bool created = earlier([](const json& step) {
      return common::json_string_member(common::json_member(step, "result_summary"), "path") != nullptr;
    });
    if (overwriting || created) return std::string(kRepeatedCreate);
  }
  return std::nullopt;
}

}  // namespace tarvo::assistant
