// The root check gives the canonical path, with every link resolved; the
// recorded path is looked at with lstat too, so a file replaced by a
// symbolic link since it was fetched is no asset, whatever the link names.

#include "assistant/chat/ppt_resume/reusable_assets.hpp"

#include "common/json/json_member.hpp"
#include "common/json/json_reader.hpp"
#include "documents/files/authorized_roots.hpp"
#include "platform/files/paths.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Decides by tool name and, for PDF inspection, by mode. A missing or non-string mode is accepted;
// only the exact text "sheet" rules the step out.
bool takes_record(const json& step) {
  const std::string* name = common::json_string_member(step, "name");
  if (name == nullptr) return false;
  if (*name == "download_image") return true;
  if (*name != "inspect_pdf_images") return false;
  const std::string* mode = common::json_string_member(common::json_member(step, "arguments"), "mode");
  return mode == nullptr || *mode != "sheet";
}

bool is_regular_file_not_link(const std::filesystem::path& path) {
  // stat would follow a link and report its target; lstat describes the link itself, which then
  // fails S_ISREG. A missing file fails the call and counts as no file.
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The recorded path and the checked one both name a regular file that is
// not a link.
bool is_plain_file(const std::string& recorded, const std::filesystem::path& checked) {
  auto expanded = platform::expand_home_path(recorded);
  // Both paths are needed: the checked one has its links resolved already, so only the recorded
  // one can show that a link now stands there. A home path that cannot be expanded ends the test
  // as false.
  return expanded && is_regular_file_not_link(*expanded) && is_regular_file_not_link(checked);
}

json member_or_null(const json& summary, std::string_view name) {
  const json* member = common::json_member(summary, name);
  return member != nullptr ? *member : json(nullptr);
}

}  // namespace

std::vector<json> collect_reusable_assets(std::span<const memory::Message> messages,
                                          std::span<const std::string> roots) {
  std::vector<json> assets;
  // Messages and the steps inside each are both walked backwards, so assets come out newest first
  // and the cap drops the oldest.
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    if (message->role != memory::MessageRole::kAssistant || !message->tool_calls) continue;
    const json steps = common::parse_json_or_discarded(*message->tool_calls);
    // Text that does not parse gives a discarded value, which is no array, so one damaged record
    // costs only its own message.
    if (!steps.is_array()) continue;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      if (!takes_record(*step)) continue;
      const json* summary = common::json_member(*step, "result_summary");
      if (summary == nullptr || !summary->is_object()) continue;
      const json* error = common::json_member(*summary, "error");
      // A null "error" counts as success; any other value, even an empty string, marks the step as
      // failed.
      if (error != nullptr && !error->is_null()) continue;
      const std::string* path = common::json_string_member(*summary, "path");
      if (path == nullptr) continue;
      // The files are checked anew on each call, since one may have been deleted, replaced or left
      // outside the roots after its step was recorded.
      auto checked = documents::require_absolute_tool_path(*path, roots);
      if (!checked || !is_plain_file(*path, *checked)) continue;
      // Paths are compared as recorded. The walk meets the newest step first, so when one path was
      // written twice the later step's source details are kept.
      const bool listed = std::any_of(assets.begin(), assets.end(), [&](const json& asset) {
        return asset["path"].get_ref<const std::string&>() == *path;
      });
      if (listed) continue;
      // The five keys are present in each asset; a detail the summary lacks is stored as null,
      // while "path" is a string, which the comparison above relies on.
      assets.push_back({{"asset_url", member_or_null(*summary, "asset_url")},
                        {"page", member_or_null(*summary, "page")},
                        {"path", *path},
                        {"source_path", member_or_null(*summary, "source_path")},
                        {"source_url", member_or_null(*summary, "source_url")}});
      // The list grows by one at a time, so testing for equality is enough to stop at the cap.
      if (assets.size() == kReusableAssetsMax) return assets;
    }
  }
  return assets;
}

}  // namespace tarvo::assistant
