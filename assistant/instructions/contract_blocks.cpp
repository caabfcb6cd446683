/*
 * Builds the parts of a turn's model input that frame the system instructions and the latest user
 * message. response_contract_block makes the preamble, rewriting the instructions for a structured
 * answer and copying them otherwise. Both checkpoint functions quote user text as a JSON string
 * literal, so quotes and line feeds in it stay escaped inside the surrounding sentence; one
 * appends its message to a request body, the other hands it back to the caller.
 */
#include "assistant/instructions/contract_blocks.hpp"

#include "assistant/instructions/instruction_texts.hpp"
#include "common/text/unicode.hpp"
#include "common/text/replace_all.hpp"

#include <utility>

namespace tarvo::assistant {
namespace {

// The message as a JSON string literal; "" (no quotes at all) when it cannot
// be written, which only text that is not UTF-8 causes.
std::string json_string_literal(std::string_view text) {
  try {
    return nlohmann::json(std::string(text)).dump();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

}  // namespace

nlohmann::json developer_message(std::string_view text) {
  return nlohmann::json{{"role", "developer"}, {"content", std::string(text)}};
}

ResponseContract response_contract_block(std::string_view instructions, std::optional<std::string_view> developer_text,
                                         bool structured) {
  std::string text(instructions);
  if (structured) {
    // The match is on exact text, so instructions built with the Simple layout block pass through
    // this step unchanged.
    text = common::replace_all(std::move(text), kAutomaticLayoutBlock, kFinalResponseContract);
    if (const std::size_t link_contract = text.find(kLinkContractHeading); link_contract != std::string::npos) {
      text.resize(link_contract);
    }
    text += '\n';
    text += kStructuredAnswerContract;
  }
  std::optional<nlohmann::json> developer_item;
  if (developer_text) developer_item = developer_message(*developer_text);
  return ResponseContract{{}, RequestPreamble{std::move(text), std::move(developer_item), false}};
}

void action_checkpoint_block(nlohmann::json& body, std::string_view latest_user_text, bool enabled) {
  if (!enabled || !body.is_object()) return;
  const auto input = body.find("input");
  if (input == body.end() || !input->is_array()) return;
  // A message of 256 characters is quoted whole; at 257 the notice replaces it, so no partial
  // excerpt appears here.
  const std::string excerpt = common::scalar_count(latest_user_text) <= kActionCheckpointQuoteLimit
                                  ? json_string_literal(latest_user_text)
                                  : std::string(kLongLatestMessage);
  std::string text(kActionCheckpointOpening);
  text += excerpt;
  text += kActionCheckpointClosing;
  input->push_back(developer_message(text));
}

std::optional<nlohmann::json> cua_task_checkpoint_block(std::string_view latest_user_text, bool enabled) {
  if (!enabled) return std::nullopt;
  const std::string_view quoted = common::scalar_prefix(latest_user_text, kCuaCheckpointQuoteLimit);
  std::string text(kCuaCheckpointOpening);
  text += json_string_literal(quoted);
  text += kCuaCheckpointGoals;
  // Comparing bytes is enough because quoted is a prefix: 4000 three-byte characters give 12000
  // bytes on both sides and no mark.
  if (quoted.size() < latest_user_text.size()) text += kCuaCheckpointTruncated;
  text += kCuaCheckpointClosing;
  return developer_message(text);
}

}  // namespace tarvo::assistant
