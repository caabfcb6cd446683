/*
 * Frames recalled memory as a model input item, stores user messages as episodes, and trims the
 * running input after a compaction. Storing has two steps that share the message id: record the
 * episode, then record it again with its embedding. Because the steps are separate, the second can
 * run at once or be left on a PostAnswerWork list. Trimming works on the input list alone and
 * needs no connection.
 */
#include "assistant/context/memory_context.hpp"

#include "documents/timing/task_timing.hpp"
#include "memory/knowledge/episodes.hpp"
#include "memory/memory_error.hpp"
#include "memory/knowledge/preferences.hpp"
#include "memory/knowledge/recalled_memory.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace tarvo::assistant {
namespace {

ChatError memory_failure(const memory::MemoryError& error) {
  return ChatError(ChatError::Memory{memory::fmt_memory_error(error)});
}

// Accepts any JSON value: a non-object, a missing type or a type that is not a string gives false
// and does not throw.
bool is_compaction_item(const nlohmann::json& item) {
  if (!item.is_object()) return false;
  const auto type = item.find("type");
  return type != item.end() && type->is_string() && *type == "compaction";
}

}  // namespace

tl::expected<std::optional<nlohmann::json>, ChatError> recalled_memory_block(store::Connection& connection,
                                                                            std::string_view question) {
  documents::StageGuard stage = documents::task_timing_stage("context.memory", nlohmann::json::object());
  auto preferences = memory::preferences_json_block(connection);
  if (!preferences) return tl::unexpected(memory_failure(preferences.error()));
  auto facts = memory::load_recalled_facts(connection, question, kRecalledFactsBudget);
  if (!facts) return tl::unexpected(memory_failure(facts.error()));
  // Reached only when both reads worked; the error returns above leave the stage without this
  // call.
  stage.finish_ok();

  // One empty part is enough to go on; its line in the block is then blank.
  if (preferences->empty() && facts->empty()) return std::nullopt;
  std::string content = std::string(kRecalledMemoryHeader) + "\n<memory-context>\n" + *preferences + "\n" + *facts +
                        "\n</memory-context>";
  return nlohmann::json{{"role", "user"}, {"content", std::move(content)}};
}

namespace {

// The episode is kept first, so that it exists whatever the embedding does.
tl::expected<void, std::string> keep_message_episode(store::Connection& connection, std::int64_t message_id) {
  if (auto kept = memory::record_message_episode(connection, message_id, std::nullopt, std::nullopt); !kept) {
    return tl::unexpected(memory::fmt_memory_error(kept.error()));
  }
  return {};
}

// A missing model configuration, a failed embedding or an empty result counts as success, since
// the episode is already kept. Only a failure to record the vector is returned as an error.
tl::expected<void, std::string> embed_message_episode(store::Connection& connection, std::int64_t message_id,
                                                      std::string_view text, const QueryEmbeddings& embeddings) {
  const auto config = embeddings.model_config();
  if (!config) return {};
  auto vectors = embeddings.embed(*config, {std::string(text)});
  if (!vectors || vectors->empty()) return {};
  // One text was sent, so only the first vector is used. The model name is stored with it.
  auto embedded = memory::record_message_episode(connection, message_id, std::move(vectors->front()), config->model);
  if (!embedded) return tl::unexpected(memory::fmt_memory_error(embedded.error()));
  return {};
}

}  // namespace

tl::expected<void, std::string> remember_user_message(store::Connection& connection, std::int64_t message_id,
                                                      std::string_view text, const QueryEmbeddings& embeddings) {
  if (auto kept = keep_message_episode(connection, message_id); !kept) return kept;
  return embed_message_episode(connection, message_id, text, embeddings);
}

tl::expected<void, std::string> remember_user_message_after_reply(store::Store& store, std::int64_t message_id,
                                                                  std::string_view text, PostAnswerWork& later,
                                                                  const QueryEmbeddings& embeddings) {
  // A database that is not a file cannot be opened again.
  const char* file = sqlite3_db_filename(store.connection.handle(), "main");
  if (file == nullptr || *file == '\0') return remember_user_message(store.connection, message_id, text, embeddings);
  if (auto kept = keep_message_episode(store.connection, message_id); !kept) return kept;
  // Everything is captured by value, because the work may run after this call has returned, when
  // the caller's text view may no longer be valid.
  later.add([path = std::filesystem::path(file), message_id, text = std::string(text), embeddings] {
    auto own = store::repo_open_connection(path, /*read_only=*/false);
    // Nobody is left to receive an error at this point, so failures are dropped and the episode
    // stays without an embedding.
    if (!own) return;
    (void)embed_message_episode(own->connection, message_id, text, embeddings);
  });
  return {};
}

// With policy [P], input [P, u, a, C] and items [x], where C is the compaction item, the result is
// [P, C, x]. Neither span may view `input` itself, since inserting can reallocate it.
void prune_compacted_context(std::vector<nlohmann::json>& input, std::span<const nlohmann::json> items,
                             std::span<const nlohmann::json> host_policy) {
  input.insert(input.end(), items.begin(), items.end());
  const auto latest = std::find_if(input.rbegin(), input.rend(), is_compaction_item);
  if (latest == input.rend()) return;
  // The base of a reverse iterator points one past its element, so one step back gives the
  // compaction item itself.
  const auto compaction = latest.base() - 1;
  const std::size_t dropped = static_cast<std::size_t>(compaction - input.begin());
  // The input already has the wanted form, as on a later call after a pruning, so nothing is
  // changed and no mark is recorded.
  if (dropped == host_policy.size() && std::equal(host_policy.begin(), host_policy.end(), input.begin())) return;

  input.erase(input.begin(), compaction);
  input.insert(input.begin(), host_policy.begin(), host_policy.end());
  // The dropped count covers everything that stood before the compaction item, including policy
  // items that were just put back.
  documents::task_timing_mark("context.compaction_pruned",
                   {{"dropped_items", dropped}, {"host_policy_items", host_policy.size()}});
}

}  // namespace tarvo::assistant
