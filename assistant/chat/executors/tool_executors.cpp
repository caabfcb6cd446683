/*
 * Maps tool names to the functions that run them and wraps those functions as handlers for the
 * chat. Two constant tables are searched: one for executors that need only the store and the
 * arguments, one for those that also take an owner key. An unknown name gives a null executor, and
 * a handler built around null reports the tool as unavailable when it is called, not when it is
 * made. The tables are never written, so lookups need no lock.
 */
#include "assistant/chat/executors/tool_executors.hpp"

#include "assistant/chat/browser/browser_action.hpp"
#include "assistant/chat/executors/apply_patch_executor.hpp"
#include "assistant/chat/executors/office/convert_file_executor.hpp"
#include "assistant/chat/executors/office/create_spreadsheet_executor.hpp"
#include "assistant/chat/executors/office/office_text_executors.hpp"
#include "assistant/chat/executors/documents/document_outline_executor.hpp"
#include "assistant/chat/file_search/file_search_run.hpp"
#include "assistant/chat/executors/list_dir_executor.hpp"
#include "assistant/chat/executors/generate_image_executor.hpp"
#include "assistant/chat/executors/image_executors.hpp"
#include "assistant/chat/executors/memory_executors.hpp"
#include "assistant/chat/executors/query_files_executor.hpp"
#include "assistant/chat/executors/documents/read_document_units_executor.hpp"
#include "assistant/chat/executors/read_file_executor.hpp"
#include "assistant/chat/executors/render_ui_executor.hpp"
#include "assistant/chat/executors/shell/shell_executors.hpp"
#include "assistant/chat/executors/documents/search_document_graph_executor.hpp"
#include "assistant/chat/executors/documents/search_document_units_executor.hpp"
#include "assistant/chat/executors/documents/semantic_search_executor.hpp"
#include "assistant/chat/executors/skill_executors.hpp"
#include "assistant/chat/executors/update_plan_executor.hpp"
#include "assistant/chat/executors/office/verify_document_executor.hpp"
#include "assistant/chat/executors/presentation/create_presentation_executor.hpp"
#include "assistant/chat/executors/presentation/presentation_object_executors.hpp"
#include "assistant/chat/executors/python_env/check_python_deps_executor.hpp"
#include "assistant/chat/executors/python_env/prepare_python_env_executor.hpp"
#include "assistant/chat/executors/workspace_summary_executor.hpp"

#include <string>
#include <utility>

namespace tarvo::assistant {
namespace {

// The chat turn runs cua_repl code in its own computer-use kernel; a call
// that reaches the catalogue entry by any other road runs nothing.
tl::expected<nlohmann::json, std::string> cua_repl_outside_turn(store::Connection&, const nlohmann::json&) {
  // Having this entry in the table makes `cua_repl` resolve like any other tool, so a stray call
  // gets this specific reason instead of the general not-available text.
  return tl::unexpected(std::string("cua_repl must execute inside the controlled chat turn"));
}

// The name is a view; the string literals in the table live as long as the program, so it never
// dangles.
struct ExecutorBinding {
  std::string_view name;
  ToolExecutor run;
};

// One line per catalogue tool; a tool's executor is bound here when the
// subsystem that runs it is built.
constexpr ExecutorBinding kExecutors[] = {
    {"semantic_search", run_semantic_search},
    {"search_document_graph", run_search_document_graph},
    {"document_outline", run_document_outline},
    {"search_document_units", run_search_document_units},
    {"read_document_units", run_read_document_units},
    {"query_files", run_query_files},
    {"recall_memory", run_recall_memory},
    {"read_file", run_read_file},
    {"view_image", run_view_image},
    {"verify_document", run_verify_document},
    {"create_presentation", run_create_presentation},
    {"download_image", run_download_image},
    {"inspect_pdf_images", run_inspect_pdf_images},
    {"discover_image_sources", run_discover_image_sources},
    {"create_spreadsheet", run_create_spreadsheet},
    {"edit_office_text", run_edit_office_text},
    {"inspect_office", run_inspect_office},
    {"inspect_presentation", run_inspect_presentation},
    {"edit_presentation_objects", run_edit_presentation_objects},
    {"list_dir", run_list_dir},
    {"find_files_on_disk", find_files_on_disk_handler},
    {"update_plan", run_update_plan},
    {"render_ui", run_render_ui},
    {"cua_repl", cua_repl_outside_turn},
    {"apply_patch", run_apply_patch_changes},
    {"convert_file", run_convert_file},
    {"shell", run_shell},
    {"write_stdin", run_write_stdin},
    {"consult_skill", run_consult_skill},
    {"install_skill", run_install_skill},
    {"check_python_deps", run_check_python_deps},
    {"prepare_python_env", run_prepare_python_env},
    {"get_workspace_summary", run_get_workspace_summary},
    {"remember", run_remember},
    {"forget_memory", run_forget_memory},
    {"search_past_messages", run_search_past_messages},
};

// Kept apart from `ExecutorBinding` because these executors take the owner key as an extra first
// argument and so have a different signature.
struct SessionExecutorBinding {
  std::string_view name;
  SessionToolExecutor run;
};

// These names are absent from `kExecutors`. `tool_executor("browser")` therefore returns null, and
// `executor_handler("browser")` gives a handler that answers not available; such tools have to go
// through `session_executor_handler`.
constexpr SessionExecutorBinding kSessionExecutors[] = {
    {"generate_image", run_generate_image_tool},
    {"browser", run_browser_tool},
};

}  // namespace

// A linear search with an exact, case-sensitive comparison: "shell" is found, "Shell" gives null.
// Callers must test for null before calling the result.
ToolExecutor tool_executor(std::string_view name) {
  for (const ExecutorBinding& binding : kExecutors) {
    if (binding.name == name) return binding.run;
  }
  return nullptr;
}

// The lookup happens once, when the handler is made, and the result is captured. The name is
// copied into a string because the handler can outlive the text the caller's view points at.
std::shared_ptr<const ToolHandler> executor_handler(std::string_view name) {
  const ToolExecutor run = tool_executor(name);
  return std::make_shared<const ToolHandler>(
      [run, name = std::string(name)](store::Connection& connection,
                                      nlohmann::json arguments) -> tl::expected<nlohmann::json, std::string> {
        // The captured name serves only this message, so the model learns which tool could not be
        // run.
        if (run == nullptr) return tl::unexpected(std::string(kToolNotAvailablePrefix) + name);
        return run(connection, arguments);
      });
}

// Searches the session table alone, so a name bound in the other table, such as "shell", gives
// null here.
SessionToolExecutor session_tool_executor(std::string_view name) {
  for (const SessionExecutorBinding& binding : kSessionExecutors) {
    if (binding.name == name) return binding.run;
  }
  return nullptr;
}

// Unlike `executor_handler`, this does no lookup: the caller passes `run`, usually obtained from
// `session_tool_executor`, and null is accepted. `name` is not checked against `run`; it only
// fills in the error text.
std::shared_ptr<const ToolHandler> session_executor_handler(std::string_view name, std::optional<std::string> owner_key,
                                                            SessionToolExecutor run) {
  return std::make_shared<const ToolHandler>(
      [run, name = std::string(name), owner_key = std::move(owner_key)](
          store::Connection& connection, nlohmann::json arguments) -> tl::expected<nlohmann::json, std::string> {
        if (run == nullptr) return tl::unexpected(std::string(kToolNotAvailablePrefix) + name);
        // The owner key was fixed when the handler was made, so each call through it runs for the
        // same owner. An empty optional is handed on as it is, leaving the executor to deal with a
        // missing owner.
        return run(owner_key, connection, arguments);
      });
}

}  // namespace tarvo::assistant
