#pragma once

// Scripted answers of the stand-in backend's POST /responses: server-sent
// events as the model streams them, and whole model rounds of a turn
// (function calls, text, a stream held open for a stop), queued one per
// round in round order:
//
//   backend.queue_answer("POST", "/responses", event_answer(sse_chunks(function_call_round("resp_1", calls))));
//   backend.queue_answer("POST", "/responses", event_answer(sse_chunks(text_round("resp_2", answer))));

#include "tests/support/fake_backend.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant::testing {

// {"type": type, "sequence_number": n} plus `extra`.
inline nlohmann::json sequenced(std::string_view type, std::uint64_t n, nlohmann::json extra = nlohmann::json::object()) {
  extra["type"] = type;
  extra["sequence_number"] = n;
  return extra;
}

inline std::vector<std::string> sse_chunks(const std::vector<nlohmann::json>& events) {
  std::vector<std::string> chunks;
  for (const auto& event : events) chunks.push_back(tarvo::testing::server_sent_event(event));
  return chunks;
}

inline tarvo::testing::Answer event_answer(std::vector<std::string> chunks,
                                           tarvo::testing::Cut cut = tarvo::testing::Cut::kNone) {
  return {.status = 200, .content_type = "text/event-stream", .chunks = std::move(chunks), .cut = cut};
}

// One function call a scripted round answers with.
struct ScriptedCall {
  std::string name;
  nlohmann::json arguments = nlohmann::json::object();
  // The arguments text as the model streams it, when it is not `arguments`
  // written out (a misbehaving model's unreadable text).
  std::optional<std::string> arguments_text = std::nullopt;
};

// The structured answer text of one part of Markdown `content` and the
// given visual (null: none).
inline std::string structured_answer(std::string_view content, const nlohmann::json& visual = nullptr) {
  const nlohmann::json answer = {
      {"answer", {{{"content", content}, {"references", nlohmann::json::array()}, {"break_after", "none"}}}},
      {"visual", visual}};
  return answer.dump();
}

// {"id", "object": "response", "status": "completed", "output"}.
inline nlohmann::json completed_response(std::string_view response_id, nlohmann::json output) {
  return {{"id", response_id}, {"object", "response"}, {"status", "completed"}, {"output", std::move(output)}};
}

// A round whose response announces every call of `calls` (item ids
// "fc_<n>", call ids "call_<response id>_<n>"), then streams each call's
// arguments in one delta, then finishes the items in order and completes.
inline std::vector<nlohmann::json> function_call_round(std::string_view response_id,
                                                       const std::vector<ScriptedCall>& calls) {
  std::vector<nlohmann::json> items;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    items.push_back({{"id", "fc_" + std::to_string(i + 1)},
                     {"type", "function_call"},
                     {"name", calls[i].name},
                     {"call_id", "call_" + std::string(response_id) + "_" + std::to_string(i + 1)},
                     {"arguments", ""},
                     {"status", "in_progress"}});
  }
  std::vector<nlohmann::json> events;
  std::uint64_t n = 0;
  events.push_back(sequenced("response.created", ++n,
                             {{"response", {{"id", response_id}, {"object", "response"}, {"status", "in_progress"}}}}));
  for (std::size_t i = 0; i < items.size(); ++i) {
    events.push_back(sequenced("response.output_item.added", ++n, {{"output_index", i}, {"item", items[i]}}));
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i]["arguments"] = calls[i].arguments_text ? *calls[i].arguments_text : calls[i].arguments.dump();
    items[i]["status"] = "completed";
    events.push_back(sequenced("response.function_call_arguments.delta", ++n,
                               {{"output_index", i}, {"item_id", items[i]["id"]}, {"delta", items[i]["arguments"]}}));
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    events.push_back(sequenced("response.output_item.done", ++n, {{"output_index", i}, {"item", items[i]}}));
  }
  events.push_back(sequenced("response.completed", ++n, {{"response", completed_response(response_id, items)}}));
  return events;
}

// The opening of a round that answers with text: the response and its
// message item, then `answer` in `pieces` text deltas of about equal size.
inline std::vector<nlohmann::json> text_round_opening(std::string_view response_id, const std::string& answer,
                                                      std::size_t pieces = 3) {
  std::vector<nlohmann::json> events;
  std::uint64_t n = 0;
  events.push_back(sequenced("response.created", ++n,
                             {{"response", {{"id", response_id}, {"object", "response"}, {"status", "in_progress"}}}}));
  events.push_back(sequenced("response.output_item.added", ++n,
                             {{"output_index", 0},
                              {"item", {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"},
                                        {"status", "in_progress"}, {"content", nlohmann::json::array()}}}}));
  if (pieces == 0) pieces = 1;
  const std::size_t size = (answer.size() + pieces - 1) / pieces;
  for (std::size_t at = 0; at < answer.size(); at += size) {
    events.push_back(sequenced("response.output_text.delta", ++n,
                               {{"output_index", 0}, {"content_index", 0}, {"item_id", "msg_1"},
                                {"delta", answer.substr(at, size)}}));
  }
  return events;
}

// A whole round that answers with text: the opening, the finished message
// item and the completed response.
inline std::vector<nlohmann::json> text_round(std::string_view response_id, const std::string& answer,
                                              std::size_t pieces = 3) {
  std::vector<nlohmann::json> events = text_round_opening(response_id, answer, pieces);
  std::uint64_t n = events.size();
  const nlohmann::json message = {
      {"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"status", "completed"},
      {"content", {{{"type", "output_text"}, {"text", answer}, {"annotations", nlohmann::json::array()}}}}};
  events.push_back(sequenced("response.output_item.done", ++n, {{"output_index", 0}, {"item", message}}));
  events.push_back(
      sequenced("response.completed", ++n, {{"response", completed_response(response_id, {message})}}));
  return events;
}

// A reasoning summary that starts streaming and is not finished: its item,
// and one text delta.
inline std::vector<nlohmann::json> reasoning_opening(std::uint64_t first_sequence, std::string_view text) {
  return {sequenced("response.output_item.added", first_sequence,
                    {{"output_index", 1},
                     {"item", {{"id", "rs_1"}, {"type", "reasoning"}, {"summary", nlohmann::json::array()}}}}),
          sequenced("response.reasoning_summary_text.delta", first_sequence + 1,
                    {{"output_index", 1}, {"item_id", "rs_1"}, {"summary_index", 0}, {"delta", text}})};
}

// A round that sends `events` at once and then holds its stream open
// without ever finishing it, until the client goes away or the stand-in
// stops: the round a stop interrupts.
inline tarvo::testing::Answer held_open_round(const std::vector<nlohmann::json>& events) {
  std::string first;
  for (const auto& event : events) first += tarvo::testing::server_sent_event(event);
  return {.status = 200,
          .content_type = "text/event-stream",
          .chunks = {std::move(first), ": never sent\n\n"},
          .chunk_interval = std::chrono::minutes(10)};
}

// The function call outputs of a request body, in input order.
inline std::vector<nlohmann::json> function_call_outputs(const nlohmann::json& body) {
  std::vector<nlohmann::json> out;
  for (const nlohmann::json& item : body.value("input", nlohmann::json::array())) {
    if (item.is_object() && item.value("type", "") == "function_call_output") out.push_back(item);
  }
  return out;
}

// The output text a request body gives back for the call `call_id`, if any.
inline std::optional<std::string> function_call_output_text(const nlohmann::json& body, std::string_view call_id) {
  for (const nlohmann::json& item : function_call_outputs(body)) {
    if (item.value("call_id", "") == call_id && item.contains("output") && item["output"].is_string()) {
      return item["output"].get<std::string>();
    }
  }
  return std::nullopt;
}

}  // namespace tarvo::assistant::testing
