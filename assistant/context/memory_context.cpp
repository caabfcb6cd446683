#include "assistant/context/memory_context.hpp"

#include "assistant/timing/task_timing.hpp"
#include "memory/knowledge/episodes.hpp"
#include "memory/memory_error.hpp"
#include "memory/knowledge/preferences.hpp"
#include "memory/knowledge/recalled_memory.hpp"

#include <algorithm>
#include <utility>

namespace tarvo::assistant {
namespace {

ChatError memory_failure(const memory::MemoryError& error) {
  return ChatError(ChatError::Memory{memory::fmt_memory_error(error)});
}

bool is_compaction_item(const nlohmann::json& item) {
  if (!item.is_object()) return false;
  const auto type = item.find("type");
  return type != item.end() && type->is_string() && *type == "compaction";
}

}  // namespace

tl::expected<std::optional<nlohmann::json>, ChatError> recalled_memory_block(store::Connection& connection,
                                                                            std::string_view question) {
  StageGuard stage = task_timing_stage("context.memory", nlohmann::json::object());
  auto preferences = memory::preferences_json_block(connection);
  if (!preferences) return tl::unexpected(memory_failure(preferences.error()));
  auto facts = memory::load_recalled_facts(connection, question, kRecalledFactsBudget);
  if (!facts) return tl::unexpected(memory_failure(facts.error()));
  stage.finish_ok();

  if (preferences->empty() && facts->empty()) return std::nullopt;
  std::string content = std::string(kRecalledMemoryHeader) + "\n<memory-context>\n" + *preferences + "\n" + *facts +
                        "\n</memory-context>";
  return nlohmann::json{{"role", "user"}, {"content", std::move(content)}};
}

tl::expected<void, std::string> remember_user_message(store::Connection& connection, std::int64_t message_id,
                                                      std::string_view text, const QueryEmbeddings& embeddings) {
  // The episode is kept first, so that it exists whatever the embedding does.
  if (auto kept = memory::record_message_episode(connection, message_id, std::nullopt, std::nullopt); !kept) {
    return tl::unexpected(memory::fmt_memory_error(kept.error()));
  }
  const auto config = embeddings.model_config();
  if (!config) return {};
  auto vectors = embeddings.embed(*config, {std::string(text)});
  if (!vectors || vectors->empty()) return {};
  auto embedded = memory::record_message_episode(connection, message_id, std::move(vectors->front()), config->model);
  if (!embedded) return tl::unexpected(memory::fmt_memory_error(embedded.error()));
  return {};
}

void prune_compacted_context(std::vector<nlohmann::json>& input, std::span<const nlohmann::json> items,
                             std::span<const nlohmann::json> host_policy) {
  input.insert(input.end(), items.begin(), items.end());
  const auto latest = std::find_if(input.rbegin(), input.rend(), is_compaction_item);
  if (latest == input.rend()) return;
  const auto compaction = latest.base() - 1;
  const std::size_t dropped = static_cast<std::size_t>(compaction - input.begin());
  if (dropped == host_policy.size() && std::equal(host_policy.begin(), host_policy.end(), input.begin())) return;

  input.erase(input.begin(), compaction);
  input.insert(input.begin(), host_policy.begin(), host_policy.end());
  task_timing_mark("context.compaction_pruned",
                   {{"dropped_items", dropped}, {"host_policy_items", host_policy.size()}});
}

}  // namespace tarvo::assistant
