#include "desktop/commands/records.hpp"

#include "common/json/json_writer.hpp"

#include <charconv>
#include <cmath>

namespace tarvo::desktop {
namespace {

using Json = nlohmann::ordered_json;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json free_form_list(const std::vector<nlohmann::json>& values) {
  Json list = Json::array();
  for (const auto& value : values) list.push_back(Json(value));
  return list;
}

}  // namespace

std::string_view permission_state_text(PermissionState state) {
  switch (state) {
    case kPermissionGranted: return "granted";
    case kPermissionDenied: return "denied";
    default: return "unknown";
  }
}

std::string rfc3339_exact(common::SystemTime time, std::string_view offset) {
  std::string text = common::format_rfc3339(time, common::exact_fraction(time));
  text.pop_back();  // the "Z"
  text += offset;
  return text;
}

Json serialize_workspace_record(const store::Workspace& workspace) {
  Json json = Json::object();
  json["id"] = workspace.id;
  json["name"] = workspace.name;
  json["created_at"] = rfc3339_exact(workspace.created_at, "+00:00");
  return json;
}

Json serialize_root_record(const store::Root& root) {
  Json json = Json::object();
  json["id"] = root.id;
  json["workspace_id"] = root.workspace_id;
  json["path"] = root.path.string();
  json["added_at"] = rfc3339_exact(root.added_at, "+00:00");
  return json;
}

Json serialize_root_index_status(const RootIndexStatus& status) {
  Json json = Json::object();
  json["id"] = status.id;
  json["path"] = status.path;
  json["accessible"] = status.accessible;
  json["files"] = status.files;
  json["text_files"] = status.text_files;
  json["classified_files"] = status.classified_files;
  json["embedded_files"] = status.embedded_files;
  json["last_indexed_at"] = status.last_indexed_at ? Json(*status.last_indexed_at) : Json(nullptr);
  return json;
}

Json serialize_scan_summary(const ScanSummary& summary) {
  Json json = Json::object();
  json["considered"] = summary.considered;
  json["indexed"] = summary.indexed;
  json["unchanged"] = summary.unchanged;
  json["skipped"] = summary.skipped;
  json["errors"] = summary.errors;
  json["fts_total"] = summary.fts_total;
  return json;
}

Json serialize_skill_record(const SkillSummary& skill) {
  Json json = Json::object();
  json["name"] = skill.name;
  json["description"] = skill.description;
  json["root"] = skill.root;
  json["has_scripts"] = skill.has_scripts;
  json["script_count"] = skill.script_count;
  json["source"] = skill.source;
  json["removable"] = skill.removable;
  json["python_env"] = skill.python_env;
  return json;
}

Json serialize_chat_message(const Message& message) {
  Json json = Json::object();
  json["id"] = message.id;
  json["conversation_id"] = message.conversation_id;
  json["role"] = memory::message_role_text(message.role);
  json["content"] = message.content;
  json["tool_calls"] = optional_text(message.tool_calls);
  json["citations"] = optional_text(message.citations);
  json["attachments"] = optional_text(message.attachments);
  json["created_at"] = message.created_at;
  return json;
}

Json serialize_chat_messages(std::span<const Message> messages) {
  Json list = Json::array();
  for (const auto& message : messages) list.push_back(serialize_chat_message(message));
  return list;
}

Json serialize_attachment_record(const Attachment& attachment) { return assistant::attachment_json(attachment); }

Json serialize_attachment_records(std::span<const Attachment> attachments) {
  Json list = Json::array();
  for (const auto& attachment : attachments) list.push_back(serialize_attachment_record(attachment));
  return list;
}

Json serialize_search_hit(std::span<const SearchHit> hits) {
  Json list = Json::array();
  for (const auto& hit : hits) {
    Json json = Json::object();
    json["file_id"] = hit.file_id;
    json["path"] = hit.path;
    json["snippet"] = hit.snippet;
    json["score"] = std::isfinite(hit.score) ? Json(hit.score) : Json(nullptr);
    list.push_back(std::move(json));
  }
  return list;
}

std::string search_hits_text(std::span<const SearchHit> hits) {
  // The member names and punctuation of a hit, with room for its numbers.
  constexpr std::size_t kHitFrame = 96;
  std::size_t size = 2;
  for (const auto& hit : hits) size += kHitFrame + hit.path.size() + hit.snippet.size();
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const SearchHit& hit = hits[i];
    if (i > 0) out += ',';
    out += R"({"file_id":)";
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, hit.file_id).ptr);
    out += R"(,"path":)";
    common::append_json_string(out, hit.path);
    out += R"(,"snippet":)";
    common::append_json_string(out, hit.snippet);
    out += R"(,"score":)";
    common::append_json_float(out, hit.score);
    out += '}';
  }
  out += ']';
  return out;
}

Json serialize_page_cursor(const std::optional<ConversationCursor>& next_cursor) {
  if (!next_cursor) return nullptr;
  Json json = Json::object();
  json["updated_at"] = next_cursor->updated_at;
  json["id"] = next_cursor->id;
  return json;
}

Json serialize_conversation_page(Json items, const std::optional<ConversationCursor>& next_cursor) {
  Json json = Json::object();
  json["items"] = std::move(items);
  json["next_cursor"] = serialize_page_cursor(next_cursor);
  return json;
}

Json serialize_computer_use_permissions(const ComputerUsePermissionStatus& status) {
  Json json = Json::object();
  json["accessibility"] = permission_state_text(status.accessibility);
  json["screen_recording"] = permission_state_text(status.screen_recording);
  json["platform"] = status.platform;
  json["executor"] = status.executor;
  json["ready"] = status.ready;
  return json;
}

Json serialize_memory_stats(const MemoryStats& stats) {
  Json json = Json::object();
  json["prefs_count"] = stats.prefs_count;
  json["episodes_count"] = stats.episodes_count;
  json["conversations_count"] = stats.conversations_count;
  json["graph_nodes"] = stats.graph_nodes;
  json["graph_edges"] = stats.graph_edges;
  json["graph_files"] = stats.graph_files;
  return json;
}

Json serialize_browser_status(const BrowserStatus& status) {
  Json json = Json::object();
  json["chrome_installed"] = status.chrome_installed;
  json["edge_installed"] = status.edge_installed;
  json["edge_store_available"] = status.edge_store_available;
  json["any_extension_connected"] = status.any_extension_connected;
  json["preferred_browser"] = status.preferred_browser;
  json["browsers"] = free_form_list(status.browsers);
  json["chrome_extension_connected"] = status.chrome_extension_connected;
  json["native_host_installed"] = status.native_host_installed;
  json["native_host_auto_setup_available"] = status.native_host_auto_setup_available;
  json["automatic_install_available"] = status.automatic_install_available;
  json["extension_id"] = status.extension_id;
  json["extension_path"] = status.extension_path;
  json["protocol_version"] = status.protocol_version;
  json["connected_instances"] = free_form_list(status.connected_instances);
  return json;
}

Json serialize_permission_status(const PermissionStatus& status) {
  Json json = Json::object();
  json["screenshot"] = permission_state_text(status.screenshot);
  json["computer_use"] = status.computer_use ? serialize_computer_use_permissions(*status.computer_use) : Json(nullptr);
  json["service_error"] = optional_text(status.service_error);
  return json;
}

Json serialize_computer_history_status(const ComputerHistoryStatus& status) {
  Json json = Json::object();
  json["enabled"] = status.enabled;
  json["paused"] = status.paused;
  json["paused_until"] = status.paused_until ? Json(rfc3339_exact(*status.paused_until, "Z")) : Json(nullptr);
  json["directory"] = status.directory;
  json["segment_count"] = status.segment_count;
  return json;
}

}  // namespace tarvo::desktop
