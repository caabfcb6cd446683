#pragma once

// The typed records that commands return, and their writers. The front end
// reads these by member name and order: members come out in declaration
// order, every member is always written (an absent value as null), and a
// float that is not finite is written as null. A writer's result goes into a
// command result through `ordered_result` (desktop/commands/command.hpp).

#include "assistant/records/attachment_record.hpp"
#include "common/time/time.hpp"
#include "cua/protocol/history.hpp"
#include "desktop/commands/chat/conversation_cursor.hpp"
#include "memory/conversations/message_record.hpp"
#include "store/audit.hpp"
#include "store/workspace_repo.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::desktop {

// A stored chat message is the memory store's record.
using Role = memory::MessageRole;
using Message = memory::Message;

// A staged chat attachment, as its metadata file holds it.
using Attachment = assistant::Attachment;

// An installed skill.
struct SkillSummary {
  std::string name{};
  std::string description{};
  std::string root{};
  bool has_scripts = false;
  std::uint64_t script_count = 0;
  // Where the skill was found: "builtin", "user" or "workspace".
  std::string source{};
  // True for a skill in the user's installation folder, the only ones that
  // uninstalling removes.
  bool removable = false;
  // "not_needed" (no Python scripts), "ready" (its environment under
  // ~/.tarvo/skill-envs has an interpreter) or "not_prepared".
  std::string python_env{};
};

// One full-text search hit.
struct SearchHit {
  std::int64_t file_id = 0;
  std::string path{};
  std::string snippet{};
  double score = 0;
};

// Written "granted" for 0, "denied" for 1 and "unknown" for anything else,
// which is why it is kept as a plain number.
using PermissionState = std::int32_t;
inline constexpr PermissionState kPermissionGranted = 0;
inline constexpr PermissionState kPermissionDenied = 1;
inline constexpr PermissionState kPermissionUnknown = 2;
std::string_view permission_state_text(PermissionState state);

// Where computer use runs and what it may do.
struct ComputerUsePermissionStatus {
  PermissionState accessibility = kPermissionUnknown;
  PermissionState screen_recording = kPermissionUnknown;
  std::string platform{};
  std::string executor;  // "current_process" or "service"
  bool ready = false;
};

struct MemoryStats {
  std::int64_t prefs_count = 0;
  std::int64_t episodes_count = 0;
  std::int64_t conversations_count = 0;
  std::int64_t graph_nodes = 0;
  std::int64_t graph_edges = 0;
  std::int64_t graph_files = 0;
};

// The browsers, the native host and the extension connections. The two lists
// hold objects built by the browser bridge, written in ascending key order.
struct BrowserStatus {
  bool chrome_installed = false;
  bool edge_installed = false;
  bool edge_store_available = false;
  bool any_extension_connected = false;
  std::string preferred_browser{};
  std::vector<nlohmann::json> browsers{};
  bool chrome_extension_connected = false;
  bool native_host_installed = false;
  bool native_host_auto_setup_available = false;
  bool automatic_install_available = false;
  std::string extension_id{};
  std::string extension_path{};
  std::string protocol_version{};
  std::vector<nlohmann::json> connected_instances{};
};

// The desktop permissions. `computer_use` is absent exactly when asking the
// computer-use service for its description failed, and `service_error` then
// says why.
struct PermissionStatus {
  PermissionState screenshot = kPermissionUnknown;
  std::optional<ComputerUsePermissionStatus> computer_use{};
  std::optional<std::string> service_error{};
};

// The totals of a workspace scan over all its roots; `fts_total` counts the
// search bodies of the whole store.
struct ScanSummary {
  std::uint32_t considered = 0;
  std::uint32_t indexed = 0;
  std::uint32_t unchanged = 0;
  std::uint32_t skipped = 0;
  std::uint32_t errors = 0;
  std::int64_t fts_total = 0;
};

// One root of a workspace's index status.
using RootIndexStatus = store::RootStats;

// The computer-use history's state, as the history on disk gives it.
using ComputerHistoryStatus = cua::HistoryStatus;

nlohmann::ordered_json serialize_workspace_record(const store::Workspace& workspace);
nlohmann::ordered_json serialize_root_record(const store::Root& root);
nlohmann::ordered_json serialize_root_index_status(const RootIndexStatus& status);
nlohmann::ordered_json serialize_scan_summary(const ScanSummary& summary);
nlohmann::ordered_json serialize_skill_record(const SkillSummary& skill);
nlohmann::ordered_json serialize_chat_message(const Message& message);
nlohmann::ordered_json serialize_chat_messages(std::span<const Message> messages);
nlohmann::ordered_json serialize_attachment_record(const Attachment& attachment);
// The array a chat turn stores with its user message.
nlohmann::ordered_json serialize_attachment_records(std::span<const Attachment> attachments);
nlohmann::ordered_json serialize_search_hit(std::span<const SearchHit> hits);
// The compact text of that same array, written straight out: the search
// command's reply, which builds no record of its many long texts.
std::string search_hits_text(std::span<const SearchHit> hits);
// Null on the last page.
nlohmann::ordered_json serialize_page_cursor(const std::optional<ConversationCursor>& next_cursor);
// {"items": items, "next_cursor": ...}; the items are the page's entries as
// the paging command built them.
nlohmann::ordered_json serialize_conversation_page(nlohmann::ordered_json items,
                                                   const std::optional<ConversationCursor>& next_cursor);
nlohmann::ordered_json serialize_computer_use_permissions(const ComputerUsePermissionStatus& status);
nlohmann::ordered_json serialize_memory_stats(const MemoryStats& stats);
nlohmann::ordered_json serialize_browser_status(const BrowserStatus& status);
nlohmann::ordered_json serialize_permission_status(const PermissionStatus& status);
nlohmann::ordered_json serialize_computer_history_status(const ComputerHistoryStatus& status);

// RFC 3339 in UTC with a fraction of a second only when the time has one, in
// the fewest of 3, 6 or 9 digits that hold it exactly; `offset` ends the text
// ("Z" or "+00:00").
std::string rfc3339_exact(common::SystemTime time, std::string_view offset);

}  // namespace tarvo::desktop
