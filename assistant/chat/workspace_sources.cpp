/*
 * Settles which workspace a turn runs in and, for a question about a document, turns the
 * question's words into a short list of matching indexed files. Binding writes the thread's scope
 * and the sources block reads it, so binding has to come first and on the same thread. The block
 * runs its text checks before it touches the database, then queries by whole path. A second pass
 * in C++ narrows the rows to matching file names that lie under the authorised roots and exist on
 * disk.
 */
#include "assistant/chat/workspace_sources.hpp"

#include "assistant/routing/capability_route.hpp"
#include "common/text/unicode.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/text/routing_pattern.hpp"
#include "documents/timing/task_timing.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/memory_error.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

namespace tarvo::assistant {
namespace {

// Words that make a question one about a document, tried in this order.
constexpr std::array<std::string_view, 12> kDocumentWords = {
    "paper", "论文", "文档", "文件", "报告", "合同", "document", "report", ".pdf", ".docx", ".pptx", ".xlsx"};

// Two kinds of hint: an ASCII word of 3 to 64 characters that starts with a letter, or 2 to 30 Han
// characters followed by one of three demonstratives. The dot is in neither, so "budget_2024.xlsx"
// gives "budget_2024" and "xlsx". Capitals do not match, which is why the text must be lower-cased
// first.
constexpr std::string_view kHintPattern = "[a-z][a-z0-9_-]{2,63}|[\\p{Han}]{2,30}(?:这篇|这份|这个)";

// Folds absent, empty and blank names into nullopt, so callers have one case to test.
std::optional<std::string> trimmed_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string trimmed = common::trim_white_space(*name);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Compares the name exactly. A store error and a missing row both give nullopt, so callers report
// either one as an unavailable workspace.
std::optional<std::int64_t> workspace_named(store::Connection& connection, std::string_view name) {
  auto statement = connection.prepare("SELECT id FROM workspaces WHERE name=?1");
  if (!statement || !statement->bind_all(name)) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return statement->column_int64(0);
}

// The unbound conversation is bound to the requested workspace, or to the
// one a concurrent turn bound it to first.
tl::expected<documents::WorkspaceScope, std::string> bind_unbound_conversation(store::Connection& connection,
                                                                    std::int64_t conversation_id,
                                                                    const std::string& name) {
  // Looked up before the bind, so an unknown name leaves the conversation unbound.
  const std::optional<std::int64_t> workspace_id = workspace_named(connection, name);
  if (!workspace_id) return tl::unexpected(std::string(kSelectedWorkspaceUnavailable));
  auto bound = memory::bind_conversation_to_workspace(connection, conversation_id, *workspace_id);
  if (!bound) return tl::unexpected(memory::fmt_memory_error(bound.error()));
  // An id without a name, or the reverse, counts as a workspace that is gone; returning here
  // leaves the scope untouched.
  if (!bound->workspace_name || !bound->workspace_id) {
    return tl::unexpected(std::string(kConversationWorkspaceUnavailable));
  }
  return documents::set_current_workspace_id(bound->workspace_id);
}

// The column holds JSON text, and absent, empty and "[]" all mean no attachments. The text is
// compared and not parsed.
bool has_attachments(const memory::Message& message) {
  return message.attachments && !message.attachments->empty() && *message.attachments != "[]";
}

// The route is tested first, so a question meant for an app, private app state, the web or a
// browser is refused even when it contains "report". The words match as substrings: "reports"
// counts through "report".
bool asks_about_document(std::string_view lowered) {
  const ChatCapabilityRoute route = message_capability_route(lowered);
  if (route.explicit_app_interaction || route.private_app_state || route.public_web_research ||
      route.browser_provider) {
    return false;
  }
  return std::any_of(kDocumentWords.begin(), kDocumentWords.end(),
                     [&](std::string_view word) { return lowered.find(word) != std::string_view::npos; });
}

// Only the last path component is kept. A name that is not UTF-8 becomes empty, which no hint can
// match, so such a file is never listed.
std::string lowered_file_name(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (!common::is_valid_utf8(name)) return {};
  return common::to_lower_full(name);
}

bool names_a_hint(std::string_view file_name, const std::vector<std::string>& hints) {
  return std::any_of(hints.begin(), hints.end(),
                     [&](const std::string& hint) { return file_name.find(hint) != std::string_view::npos; });
}

// Builds one placeholder for the workspace and one per hint, so two hints need three bound values.
// There must be at least one hint, because an empty pair of brackets is not valid SQL. SQLite's
// built-in lower() folds ASCII letters only, which is enough for hints made of ASCII words or Han
// characters.
std::string files_query(std::size_t hint_count) {
  std::string sql = "SELECT f.id,f.path FROM files f JOIN roots r ON r.id=f.root_id WHERE r.workspace_id=? AND (";
  for (std::size_t i = 0; i < hint_count; ++i) {
    if (i > 0) sql += " OR ";
    sql += "instr(lower(f.path),?)>0";
  }
  // The limit applies after the sort, so when too many rows match it is the longest paths that are
  // lost. Path and id break ties and keep the order stable between runs.
  sql += ") ORDER BY length(f.path),f.path,f.id LIMIT " + std::to_string(kWorkspaceSourcesRowLimit);
  return sql;
}

struct FileRow {
  std::int64_t id = 0;
  std::string path;
};

tl::expected<std::vector<FileRow>, ChatError> matching_files(store::Connection& connection, std::int64_t workspace_id,
                                                             const std::vector<std::string>& hints) {
  const auto policy = [](const store::StoreError& error) { return ChatError(ChatError::Policy{error.message()}); };
  auto statement = connection.prepare(files_query(hints.size()));
  if (!statement) return tl::unexpected(policy(statement.error()));
  if (auto bound = statement->bind(1, workspace_id); !bound) return tl::unexpected(policy(bound.error()));
  for (std::size_t i = 0; i < hints.size(); ++i) {
    // Parameters count from 1 and the workspace holds the first, so hint 0 goes to parameter 2.
    if (auto bound = statement->bind(static_cast<int>(i) + 2, hints[i]); !bound) {
      return tl::unexpected(policy(bound.error()));
    }
  }
  std::vector<FileRow> rows;
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return tl::unexpected(policy(stepped.error()));
    if (!*stepped) return rows;
    // A null path becomes empty text, whose file name matches no hint.
    rows.push_back({statement->column_int64(0), statement->column_text(1).value_or("")});
  }
}

// The error_code overload returns false instead of throwing, so a path that cannot be examined
// counts as no file.
bool is_existing_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

nlohmann::json workspace_candidates(const std::vector<FileRow>& rows, const std::vector<std::string>& hints,
                                    const std::vector<std::string>& roots) {
  nlohmann::json candidates = nlohmann::json::array();
  std::set<std::string> seen;
  for (const FileRow& row : rows) {
    // Tested before the row is looked at, so the disk is left alone once the list is full.
    if (candidates.size() == kWorkspaceSourcesLimit) break;
    // The query matched the whole path. With the hint "budget", "/budget/notes.txt" comes back
    // from SQL and is dropped here, while "/x/budget.xlsx" stays.
    if (!names_a_hint(lowered_file_name(row.path), hints)) continue;
    auto resolved = documents::require_absolute_tool_path(row.path, roots);
    if (!resolved || !is_existing_regular_file(*resolved)) continue;
    // Index rows that resolve to the same file are listed once, under the row that came first.
    if (!seen.insert(resolved->string()).second) continue;
    candidates.push_back({{"file_id", row.id}, {"path", row.path}});
  }
  return candidates;
}

}  // namespace

tl::expected<documents::WorkspaceScope, std::string> workspace_id_by_name(store::Connection& connection,
                                                               const std::optional<std::string>& name) {
  const std::optional<std::string> trimmed = trimmed_name(name);
  // An absent scope is a different value from kNoWorkspaceScope, though the sources block lists
  // nothing for either.
  if (!trimmed) return documents::set_current_workspace_id(std::nullopt);
  const std::optional<std::int64_t> workspace_id = workspace_named(connection, *trimmed);
  if (!workspace_id) return tl::unexpected(std::string(kSelectedWorkspaceUnavailable));
  return documents::set_current_workspace_id(workspace_id);
}

tl::expected<documents::WorkspaceScope, std::string> bind_conversation_workspace(store::Connection& connection,
                                                                      std::optional<std::int64_t> conversation_id,
                                                                      const std::optional<std::string>& name) {
  const std::optional<std::string> requested = trimmed_name(name);
  if (!conversation_id) {
    // Handled here because workspace_id_by_name would make the scope absent for a missing name,
    // not kNoWorkspaceScope.
    if (!requested) return documents::set_current_workspace_id(documents::kNoWorkspaceScope);
    return workspace_id_by_name(connection, requested);
  }
  auto binding = memory::get_conversation_workspace(connection, *conversation_id);
  if (!binding) return tl::unexpected(memory::fmt_memory_error(binding.error()));
  // An existing binding wins: the requested name is ignored, even when it names another workspace.
  if (binding->workspace_id) {
    if (!binding->workspace_name) return tl::unexpected(std::string(kConversationWorkspaceUnavailable));
    return documents::set_current_workspace_id(binding->workspace_id);
  }
  if (!requested) return documents::set_current_workspace_id(documents::kNoWorkspaceScope);
  return bind_unbound_conversation(connection, *conversation_id, *requested);
}

std::vector<std::string> filename_hints(std::string_view lowered) {
  static const documents::RoutingPattern pattern(kHintPattern);
  std::set<std::string> unique;
  for (const documents::PatternMatch& match : pattern.find_all(lowered)) {
    unique.emplace(lowered.substr(match.begin, match.end - match.begin));
  }
  std::vector<std::string> hints(unique.begin(), unique.end());
  // The stable sort keeps byte order among hints of equal length, so the same question always
  // keeps the same hints. Length is in bytes, so a common Han character counts as three. With 40
  // hints the 8 last in that order are dropped, and the second sort restores byte order.
  if (hints.size() > kFilenameHintLimit) {
    std::stable_sort(hints.begin(), hints.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    hints.resize(kFilenameHintLimit);
    std::sort(hints.begin(), hints.end());
  }
  return hints;
}

tl::expected<std::optional<nlohmann::json>, ChatError> workspace_sources_block(
    store::Connection& connection, std::span<const memory::Message> history) {
  const documents::WorkspaceScope scope = documents::current_workspace_id();
  if (!scope || *scope == documents::kNoWorkspaceScope || history.empty()) return std::nullopt;
  // Searches from the end, so assistant messages after the newest user message are passed over.
  const auto latest = std::find_if(history.rbegin(), history.rend(), [](const memory::Message& message) {
    return message.role == memory::MessageRole::kUser;
  });
  if (latest == history.rend() || has_attachments(*latest)) return std::nullopt;

  const std::string lowered = common::to_lower_full(latest->content);
  if (!asks_about_document(lowered)) return std::nullopt;
  const std::vector<std::string> hints = filename_hints(lowered);
  if (hints.empty()) return std::nullopt;

  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(workspace_context_error(roots.error()));
  auto rows = matching_files(connection, *scope, hints);
  if (!rows) return tl::unexpected(std::move(rows).error());
  nlohmann::json candidates = workspace_candidates(*rows, hints, *roots);
  if (candidates.empty()) return std::nullopt;

  // Has to come before the listing is built, because that moves the candidates away and their
  // count would then read 0.
  documents::task_timing_mark(kWorkspaceSourcesMark, {{"candidate_count", candidates.size()}, {"workspace_id", *scope}});
  const nlohmann::json listing = {{"candidates", std::move(candidates)}, {"source", "selected_workspace_index"}};
  // Stored paths are bytes from the disk; what is not UTF-8 is shown replaced.
  const std::string text = std::string(kWorkspaceSourcesHeader) + "\n" +
                           listing.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json{{"role", "user"}, {"content", text}};
}

}  // namespace tarvo::assistant
