#include "desktop/commands/command_table.hpp"

#include "common/try.hpp"
#include "desktop/commands/settings/runtime_config_arg.hpp"
#include "desktop/glass/glass.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace tarvo::desktop {
namespace {

using enum ArgKind;
constexpr CommandMode kSync = CommandMode::kSync;
constexpr CommandMode kAsync = CommandMode::kAsync;

// A record parameter read by `read`, kept as the type `read` gives.
template <auto read>
constexpr ArgSpec record_arg(std::string_view key) {
  using Read = decltype(read(std::declval<common::JsonReader&>()));
  return {.key = key,
          .kind = kRecord,
          .record = [](common::JsonReader& reader) -> tl::expected<std::any, common::JsonError> {
            return std::any(TRY(read(reader)));
          },
          .record_type = &typeid(typename Read::value_type)};
}

constexpr ArgSpec path_arg(std::string_view key, ArgKind kind = kText) {
  return {.key = key, .kind = kind, .names_path = true};
}

constexpr std::string_view kPermissionKinds[] = {"screenshot", "desktop_screen", "accessibility"};
constexpr std::string_view kBrowserKinds[] = {"chrome", "edge"};

// ---- parameters, in declared (decoding) order

constexpr ArgSpec kWorkspace[] = {{"workspace", kText}};
constexpr ArgSpec kCaptureId[] = {{"captureId", kText}};
constexpr ArgSpec kComputerUseConfirm[] = {{"approve", kBoolean}, {"persist", kOptionalText}, {"requestId", kUnsigned}};
constexpr ArgSpec kDragSpotlightWindow[] = {{"deltaX", kNumber}, {"deltaY", kNumber}};
constexpr ArgSpec kOpenMainWindow[] = {{"tab", kOptionalText}};
constexpr ArgSpec kPickSpotlightFolder[] = {{"title", kOptionalText}};
constexpr ArgSpec kModel[] = {{"model", kText}};
constexpr ArgSpec kPath[] = {path_arg("path")};
constexpr ArgSpec kSetShortcut[] = {{"target", kText}, {"hotkey", kText}, {"overrideConfirmed", kOptionalBoolean}};
constexpr ArgSpec kHotkey[] = {{"hotkey", kText}};

constexpr ArgSpec kOperationHash[] = {{"operationHash", kText}};
constexpr ArgSpec kForgotPassword[] = {{"email", kText}, {"locale", kOptionalText}};
constexpr ArgSpec kLogin[] = {{"email", kText}, {"password", kText}, {"totpCode", kOptionalText}};
constexpr ArgSpec kRegister[] = {{"email", kText}, {"password", kText}, {"locale", kOptionalText}};
constexpr ArgSpec kLocale[] = {{"locale", kOptionalText}};
constexpr ArgSpec kResolveOperation[] = {{"operationHash", kText}, {"abandon", kBoolean}};
constexpr ArgSpec kChatBranch[] = {{"conversationId", kInteger},
                                   {"messageId", kInteger},
                                   {"editedText", kOptionalText},
                                   {"attachmentIds", kOptionalTexts}};
constexpr ArgSpec kConversationId[] = {{"conversationId", kInteger}};
constexpr ArgSpec kMessagesPage[] = {
    {"conversationId", kInteger}, {"limit", kOptionalUnsigned}, {"before", kOptionalInteger}};
constexpr ArgSpec kLayout[] = {{"layout", kText}};
constexpr ArgSpec kOptionalLimit[] = {{"limit", kOptionalUnsigned}};
constexpr ArgSpec kConversationsPage[] = {{"limit", kOptionalUnsigned}, {"cursor", kConversationCursor}};
constexpr ArgSpec kRevisionSelect[] = {{"conversationId", kInteger}, {"revisionId", kInteger}};
constexpr ArgSpec kSearchMessages[] = {{"query", kText}, {"limit", kOptionalUnsigned}};
constexpr ArgSpec kChatSend[] = {
    {"userText", kText},          {"conversationId", kOptionalInteger}, {"model", kOptionalText},
    {"enableWebSearch", kOptionalBoolean}, {"attachmentIds", kOptionalTexts}, {"resume", kOptionalBoolean},
    {"streamId", kOptionalText},  {"workspace", kOptionalText},
};
constexpr ArgSpec kStreamId[] = {{"streamId", kOptionalText}};
constexpr ArgSpec kChatUiGet[] = {{"conversationId", kInteger}, {"widgetId", kText}};
constexpr ArgSpec kChatUiPatch[] = {{"conversationId", kInteger}, {"widgetId", kText}, {"patch", kAnyJson}};
constexpr ArgSpec kFeedbackSubmit[] = {{"body", kAnyJson}};
constexpr ArgSpec kSpotlightHistoryPage[] = {{"query", kText}, {"cursor", kConversationCursor}};

constexpr ArgSpec kAddRoot[] = {{"workspace", kText}, path_arg("path")};
constexpr ArgSpec kAsk[] = {{"question", kText}, {"k", kOptionalUnsigned}};
constexpr ArgSpec kAskRecommendations[] = {{"limit", kOptionalUnsigned}, {"lang", kOptionalText}};
constexpr ArgSpec kName[] = {{"name", kText}};
constexpr ArgSpec kRemoveRoot[] = {{"workspace", kText}, {"rootId", kInteger}};
constexpr ArgSpec kMoveRoot[] = {{"workspace", kText}, path_arg("path"), {"rootId", kInteger}};
constexpr ArgSpec kDeleteWorkspace[] = {{"workspaceId", kInteger}, {"expectedName", kText}};
constexpr ArgSpec kFileIdInWorkspace[] = {{"fileId", kInteger}, {"workspace", kText}};
constexpr ArgSpec kWorkspaceLimit[] = {{"workspace", kText}, {"limit", kOptionalInteger}};
constexpr ArgSpec kIndexEmbeddings[] = {{"limit", kOptionalInteger}, {"workspace", kOptionalText}};
constexpr ArgSpec kKnowledgeGraph[] = {
    {"source", kText}, {"query", kOptionalText}, {"focusId", kOptionalText}, {"limit", kOptionalUnsigned}};
constexpr ArgSpec kScope[] = {{"scope", kText}};
constexpr ArgSpec kId[] = {{"id", kInteger}};
constexpr ArgSpec kKey[] = {{"key", kText}};
constexpr ArgSpec kTopicKey[] = {{"topicKey", kText}};
constexpr ArgSpec kMessageId[] = {{"messageId", kInteger}};
constexpr ArgSpec kSetPref[] = {{"key", kText}, {"value", kText}};
constexpr ArgSpec kPresentationPreviews[] = {path_arg("path"), path_arg("qaDir")};
constexpr ArgSpec kRenameWorkspace[] = {{"workspaceId", kInteger}, {"expectedName", kText}, {"name", kText}};
constexpr ArgSpec kScanWorkspace[] = {{"workspace", kText}, {"maxDepth", kOptionalUnsigned}};
constexpr ArgSpec kSearchFts[] = {{"query", kText}, {"limit", kUnsigned}};

constexpr ArgSpec kApplyRuntimeConfig[] = {record_arg<read_runtime_config_text>("cfg")};
constexpr ArgSpec kOpenExtensionSetup[] = {{.key = "browser", .kind = kOptionalChoice, .choices = kBrowserKinds}};
constexpr ArgSpec kBrowser[] = {{"browser", kText}};
constexpr ArgSpec kBrowserPreferences[] = {{"locale", kText}, {"theme", kText}, {"palette", kAnyJson}};
constexpr ArgSpec kGeneration[] = {{"generation", kU32}};
constexpr ArgSpec kTextId[] = {{"id", kText}};
constexpr ArgSpec kStageAttachment[] = {path_arg("path", kOptionalText), {"name", kOptionalText}, {"data", kOptionalText}};
constexpr ArgSpec kMinutes[] = {{"minutes", kInteger}};
constexpr ArgSpec kEnabled[] = {{"enabled", kBoolean}};
constexpr ArgSpec kPermissionKind[] = {{.key = "kind", .kind = kChoice, .choices = kPermissionKinds}};
constexpr ArgSpec kInstallSkill[] = {{"source", kText}, {"overwrite", kOptionalBoolean}};
constexpr ArgSpec kMoveSpotlightDrag[] = {{"x", kI32}, {"y", kI32}, {"scale", kNumber}, {"generation", kU32}};
constexpr ArgSpec kGlassRect[] = {record_arg<read_glass_rect_text>("rect")};

// ---- the table

constexpr CommandSpec kCommands[] = {
    // Synchronous: windows, shortcuts, in-memory state and the settings file.
    {"automatic_index_status", kSync, kWorkspace},
    {"cancel_shortcut_capture", kSync, kCaptureId, true},
    {"computer_use_abort", kSync},
    {"computer_use_confirm", kSync, kComputerUseConfirm},
    {"dismiss_activity_panel", kSync},
    {"dismiss_spotlight", kSync},
    {"drag_activity_panel", kSync},
    {"drag_spotlight_window", kSync, kDragSpotlightWindow, true},
    {"get_shortcut_settings", kSync},
    {"open_main_window", kSync, kOpenMainWindow},
    {"reasoning_capabilities", kSync, kModel},
    {"reveal_in_file_manager", kSync, kPath},
    {"set_shortcut", kSync, kSetShortcut},
    {"set_spotlight_hotkey", kSync, kHotkey},
    {"show_spotlight_window", kSync},
    {"start_spotlight_drag", kSync, {}, true},
    {"update_status", kSync},
    {"version", kSync},

    // Chat and account.
    {"account_check_operation", kAsync, kOperationHash},
    {"account_forgot_password", kAsync, kForgotPassword},
    {"account_login", kAsync, kLogin},
    {"account_logout", kAsync},
    {"account_operations", kAsync},
    {"account_refresh", kAsync},
    {"account_register", kAsync, kRegister},
    {"account_resend_verification", kAsync, kLocale},
    {"account_resolve_operation", kAsync, kResolveOperation},
    {"account_status", kAsync},
    {"chat_branch", kAsync, kChatBranch},
    {"chat_capture_screenshot", kAsync},
    {"chat_delete_conversation", kAsync, kConversationId},
    {"chat_get_messages", kAsync, kConversationId},
    {"chat_get_messages_page", kAsync, kMessagesPage},
    {"chat_get_workspace", kAsync, kConversationId},
    {"chat_layout_get", kAsync},
    {"chat_layout_set", kAsync, kLayout},
    {"chat_list_conversations", kAsync, kOptionalLimit},
    {"chat_list_conversations_page", kAsync, kConversationsPage},
    {"chat_revision_list", kAsync, kConversationId},
    {"chat_revision_select", kAsync, kRevisionSelect},
    {"chat_search_messages", kAsync, kSearchMessages},
    {"chat_send", kAsync, kChatSend},
    {"chat_stop", kAsync, kStreamId},
    {"chat_ui_get", kAsync, kChatUiGet},
    {"chat_ui_patch", kAsync, kChatUiPatch},
    {"desktop_verify_capture", kAsync},
    {"feedback_list", kAsync},
    {"feedback_submit", kAsync, kFeedbackSubmit},
    {"spotlight_history_page", kAsync, kSpotlightHistoryPage},

    // Workspaces, index and memory.
    {"add_root", kAsync, kAddRoot},
    {"artifact_image_preview", kAsync, kPath},
    {"ask", kAsync, kAsk},
    {"ask_recommendations", kAsync, kAskRecommendations},
    {"create_workspace", kAsync, kName},
    {"delete_workspace", kAsync, kDeleteWorkspace},
    {"get_file_path", kAsync, kFileIdInWorkspace},
    {"index_doc_metadata", kAsync, kWorkspaceLimit},
    {"index_embeddings", kAsync, kIndexEmbeddings},
    {"knowledge_graph", kAsync, kKnowledgeGraph},
    {"list_roots", kAsync, kWorkspace},
    {"list_workspaces", kAsync},
    {"memory_clear_all", kAsync},
    {"memory_clear_scope", kAsync, kScope},
    {"memory_delete_episode", kAsync, kId},
    {"memory_delete_pref", kAsync, kKey},
    {"memory_forget_knowledge", kAsync, kTopicKey},
    {"memory_learning_failures", kAsync},
    {"memory_learning_stats", kAsync},
    {"memory_list_episodes", kAsync, kOptionalLimit},
    {"memory_list_knowledge", kAsync},
    {"memory_list_prefs", kAsync},
    {"memory_retry_learning_job", kAsync, kMessageId},
    {"memory_set_pref", kAsync, kSetPref},
    {"memory_stats", kAsync},
    {"move_root", kAsync, kMoveRoot},
    {"open_path", kAsync, kPath},
    {"pick_spotlight_folder", kAsync, kPickSpotlightFolder, true},
    {"presentation_previews", kAsync, kPresentationPreviews},
    {"remove_root", kAsync, kRemoveRoot},
    {"rename_workspace", kAsync, kRenameWorkspace},
    {"scan_workspace", kAsync, kScanWorkspace},
    {"search_fts", kAsync, kSearchFts},
    {"workspace_index_status", kAsync, kWorkspace},

    // Desktop settings, permissions, integrations and updates.
    {"apply_runtime_config", kAsync, kApplyRuntimeConfig},
    {"browser_install_native_host", kAsync},
    {"browser_open_extension_setup", kAsync, kOpenExtensionSetup},
    {"browser_set_default", kAsync, kBrowser},
    {"browser_set_preferences", kAsync, kBrowserPreferences},
    {"browser_status", kAsync},
    {"cancel_spotlight_drag", kAsync, kGeneration, true},
    {"capture_shortcut", kAsync, kCaptureId, true},
    {"chat_attachment_preview", kAsync, kTextId},
    {"chat_open_attachment_preview", kAsync, kTextId},
    {"chat_pick_attachment_paths", kAsync},
    {"chat_stage_attachment", kAsync, kStageAttachment},
    {"clear_runtime_config", kAsync},
    {"computer_history_clear", kAsync, kScope},
    {"computer_history_pause", kAsync, kMinutes},
    {"computer_history_resume", kAsync},
    {"computer_history_set_enabled", kAsync, kEnabled},
    {"computer_history_status", kAsync},
    {"computer_use_available", kAsync},
    {"computer_use_clear_app_approvals", kAsync},
    {"computer_use_is_enabled", kAsync},
    {"computer_use_permissions", kAsync},
    {"computer_use_request_permissions", kAsync},
    {"computer_use_set_enabled", kAsync, kEnabled},
    {"desktop_capture_check_status", kAsync},
    {"desktop_configure_permissions", kAsync},
    {"desktop_permissions_status", kAsync},
    {"desktop_request_permission", kAsync, kPermissionKind},
    {"get_runtime_status", kAsync},
    {"install_skill_cmd", kAsync, kInstallSkill},
    {"list_files", kAsync, kWorkspaceLimit},
    {"list_skills", kAsync},
    {"move_spotlight_drag", kAsync, kMoveSpotlightDrag, true},
    {"sandbox_status", kAsync},
    {"set_spotlight_glass", kAsync, kGlassRect},
    {"uninstall_skill_cmd", kAsync, kName},
    {"update_check", kAsync},
    {"update_download", kAsync},
    {"update_install", kAsync},
};

// ---- checks of the table, made by the compiler

constexpr bool names_unique_and_sized() {
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    const auto& name = kCommands[i].name;
    if (name.size() < kShortestCommandName || name.size() > kLongestCommandName) return false;
    for (std::size_t j = i + 1; j < std::size(kCommands); ++j) {
      if (kCommands[j].name == name) return false;
    }
  }
  return true;
}

constexpr std::size_t count_mode(CommandMode mode) {
  std::size_t count = 0;
  for (const auto& command : kCommands) count += command.mode == mode ? 1 : 0;
  return count;
}

// Every parameter is named, and the kinds that need a reader or a list of
// texts have one.
constexpr bool args_complete() {
  for (const auto& command : kCommands) {
    for (const auto& arg : command.args) {
      if (arg.key.empty()) return false;
      if ((arg.kind == kRecord) != (arg.record != nullptr)) return false;
      if ((arg.kind == kChoice || arg.kind == kOptionalChoice) == arg.choices.empty()) return false;
    }
  }
  return true;
}

static_assert(std::size(kCommands) == kCommandCount);
static_assert(count_mode(kSync) == 18 && count_mode(kAsync) == 104);
static_assert(names_unique_and_sized());
static_assert(args_complete());

// Rows grouped by name length: the rows of length n are
// order[start[n] .. start[n + 1]).
struct LengthIndex {
  std::array<std::uint8_t, kCommandCount> order{};
  std::array<std::uint8_t, kLongestCommandName + 2> start{};
};

constexpr LengthIndex build_length_index() {
  LengthIndex index;
  std::size_t next = 0;
  for (std::size_t length = 0; length <= kLongestCommandName; ++length) {
    index.start[length] = static_cast<std::uint8_t>(next);
    for (std::size_t row = 0; row < kCommandCount; ++row) {
      if (kCommands[row].name.size() == length) index.order[next++] = static_cast<std::uint8_t>(row);
    }
  }
  index.start[kLongestCommandName + 1] = static_cast<std::uint8_t>(next);
  return index;
}

constexpr LengthIndex kByLength = build_length_index();

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
  const std::size_t length = name.size();
  if (length < kShortestCommandName || length > kLongestCommandName) return nullptr;
  for (std::size_t i = kByLength.start[length]; i < kByLength.start[length + 1]; ++i) {
    const CommandSpec& row = kCommands[kByLength.order[i]];
    if (std::equal(name.begin(), name.end(), row.name.begin())) return &row;
  }
  return nullptr;
}

bool is_optional_kind(ArgKind kind) {
  switch (kind) {
    case ArgKind::kOptionalText:
    case ArgKind::kOptionalInteger:
    case ArgKind::kOptionalUnsigned:
    case ArgKind::kOptionalBoolean:
    case ArgKind::kOptionalTexts:
    case ArgKind::kOptionalChoice:
    case ArgKind::kConversationCursor:
      return true;
    default:
      return false;
  }
}

}  // namespace tarvo::desktop
