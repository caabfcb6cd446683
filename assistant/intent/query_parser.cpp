/*
 * Asks a language model to turn a question into a query plan and returns the plan or a readable
 * error text. The request carries a JSON schema that fixes the shape of the answer, and its enum
 * names come from the same lists the documents code uses. One call runs straight through session,
 * body, client, request and transfer, and the first failing step ends it. The reply is then
 * decoded in layers: HTTP status, JSON document, backend error, output list, and finally the
 * message part that holds the plan or a refusal.
 */
#include "assistant/intent/query_parser.hpp"

#include "account/http_status.hpp"
#include "account/request_id.hpp"
#include "account/session.hpp"
#include "account/signing.hpp"
#include "assistant/http/turn_http_client.hpp"
#include "common/config_env.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "common/text/unicode.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <utility>

namespace tarvo::assistant {
namespace {

// A plan answer is a few hundred bytes; anything past this is not one.
constexpr std::size_t kQueryParseResponseLimit = std::size_t{1} << 20;

// The error prefixes are string views, which have no + with a string, so they are copied into one
// before joining.
std::string text(std::string_view view) { return std::string(view); }

// "500 Internal Server Error"; the number alone for a status without one.
std::string status_text(std::uint16_t status) {
  const std::string_view reason = account::http_reason_phrase(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

// The model: TARVO_LLM_MODEL verbatim, even when empty or blank.
std::string query_parser_model() {
  return common::ConfigEnv::instance().get("TARVO_LLM_MODEL").value_or(text(kDefaultQueryParserModel));
}

nlohmann::json names_of(std::span<const std::string_view> names) {
  // Starting from array() makes an empty list come out as [] and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (const std::string_view name : names) list.push_back(name);
  return list;
}

// Strict mode wants the properties listed as required, so a plan without a recency says so with
// null instead of leaving the key out.
nlohmann::json query_plan_schema() {
  const nlohmann::json string_items = {{"type", "array"}, {"items", {{"type", "string"}}}};
  nlohmann::json recency = names_of(documents::kQueryRecencyNames);
  // The enum limits the value independently of the type, so null has to be in both lists to be
  // accepted.
  recency.insert(recency.begin(), nullptr);
  return {
      {"type", "object"},
      {"additionalProperties", false},
      {"required",
       {"intent", "refined_query", "keyword_hints", "extension_any", "recency", "answer_style", "language"}},
      {"properties",
       {
           {"intent", {{"type", "string"}, {"enum", names_of(documents::kQueryIntentNames)}}},
           {"refined_query", {{"type", "string"}}},
           {"keyword_hints", string_items},
           {"extension_any", string_items},
           {"recency", {{"type", {"string", "null"}}, {"enum", std::move(recency)}}},
           {"answer_style", {{"type", "string"}, {"enum", names_of(documents::kAnswerStyleNames)}}},
           {"language", {{"type", "string"}}},
       }},
  };
}

std::string request_body(std::string_view question) {
  const nlohmann::json body = {
      {"model", query_parser_model()},
      {"instructions", kQueryParserInstructions},
      {"input", nlohmann::json::array({{{"role", "user"}, {"content", question}}})},
      {"text",
       {{"format",
         {{"type", "json_schema"}, {"name", "QueryPlan"}, {"strict", true}, {"schema", query_plan_schema()}}}}},
  };
  return common::write_json(body);
}

std::string responses_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  // With the trailing slashes gone, "a/b//" gives "a/b/responses", and so does "a/b".
  return std::string(base_url) + "/responses";
}

// The plan from the first message part that decides: an output text with a
// string `text`, or a refusal. Anything else is passed over.
std::optional<tl::expected<QueryPlan, std::string>> plan_from_output(const nlohmann::json& output) {
  // The result has three states: nullopt when no part decided, an error for a refusal or an
  // unreadable plan, or the plan. The caller has already made sure that output is an array.
  for (const nlohmann::json& item : output) {
    // value() throws on anything but an object, so the kind is tested first. A missing type
    // becomes null, which differs from "message", and the item is skipped.
    if (!item.is_object() || item.value("type", nlohmann::json()) != "message") continue;
    const auto content = item.find("content");
    if (content == item.end() || !content->is_array()) continue;
    for (const nlohmann::json& part : *content) {
      if (!part.is_object()) continue;
      const auto type = part.find("type");
      if (type == part.end() || !type->is_string()) continue;
      if (*type == "output_text") {
        const auto plan_text = part.find("text");
        if (plan_text == part.end() || !plan_text->is_string()) continue;
        auto plan = deserialize_query_plan(plan_text->get_ref<const std::string&>());
        // A text that is not a valid plan ends the search with an error; later parts are not
        // tried.
        if (!plan) return tl::unexpected(text(kQueryParseBadPlan) + plan.error().message());
        return std::move(*plan);
      }
      if (*type == "refusal") {
        const auto refusal = part.find("refusal");
        // A refusal decides even without a string reason; a fixed text then takes its place.
        const bool given = refusal != part.end() && refusal->is_string();
        return tl::unexpected(text(kQueryParseRefused) +
                              (given ? refusal->get<std::string>() : text(kQueryParseNoRefusalText)));
      }
    }
  }
  return std::nullopt;
}

// The order matters: a backend error is reported as such before the output is looked for, so it
// does not end up as a missing output.
tl::expected<QueryPlan, std::string> read_answer(const std::string& body) {
  auto document = common::parse_json(body);
  if (!document) return tl::unexpected(text(kQueryParseNotJson) + document.error().message());
  if (document->is_object()) {
    const auto error = document->find("error");
    // Requiring an object lets a reply with "error": null through to its output.
    if (error != document->end() && error->is_object()) {
      const auto message = error->find("message");
      const bool given = message != error->end() && message->is_string();
      return tl::unexpected(text(kQueryParseBackendError) +
                            (given ? message->get<std::string>() : text(kQueryParseUnknownError)));
    }
  }
  // Points into document, which lives until the function returns. It stays null when the reply is
  // not an object or its output is not an array.
  const nlohmann::json* output = nullptr;
  if (document->is_object()) {
    const auto found = document->find("output");
    if (found != document->end() && found->is_array()) output = &*found;
  }
  if (output == nullptr) {
    return tl::unexpected(text(kQueryParseMissingOutput) +
                          common::truncate_with_ellipsis(body, kQueryParseQuotedBodyWithoutOutput));
  }
  // An empty output list, or one with no deciding part, falls through to the no-answer error,
  // while an absent list was reported above with its own message.
  if (auto decided = plan_from_output(*output)) return std::move(*decided);
  return tl::unexpected(text(kQueryParseNoAnswer) + common::truncate_with_ellipsis(body, kQueryParseQuotedBody));
}

}  // namespace

tl::expected<QueryPlan, std::string> run_query_parser(std::string_view question) {
  auto session = account::verified_session_client();
  // Comes first, so without a verified session no request is built; the session's error text is
  // passed on unchanged.
  if (!session) return tl::unexpected(std::move(session).error());
  const std::string body = request_body(question);

  // A client of its own: nothing is shared with a turn or another call.
  auto client = TurnHttpClient::create(kQueryParseTimeout);
  if (!client) return tl::unexpected(text(kQueryParseClientFailed) + client.error().to_string());

  // The transfer below uses the method, URL, headers and body this returns, not the ones given
  // here. The idempotency key is new for each call, so asking the same question twice makes two
  // separate requests.
  auto request = account::build_managed_request(account::HttpRequest{
      .method = "POST",
      .url = responses_url(session->base_url),
      .headers = {{"Authorization", "Bearer " + session->token},
                  {"Idempotency-Key", account::new_request_id()},
                  {"Content-Type", "application/json"}},
      .body = body,
  });
  if (!request) return tl::unexpected(std::move(request).error());

  auto transfer = (*client)->start(TransferRequest{
      .method = std::move(request->method),
      .url = std::move(request->url),
      .headers = std::move(request->headers),
      .body = std::move(request->body),
      .total_timeout = kQueryParseTimeout,
      .body_limit = kQueryParseResponseLimit,
  });
  if (!transfer) return tl::unexpected(text(kQueryParseRequestFailed) + transfer.error().to_string());
  // Nothing stops the call but its own time limit.
  const std::stop_token never;
  auto head = transfer->wait_head(never);
  if (!head) return tl::unexpected(text(kQueryParseRequestFailed) + head.error().error.to_string());
  // The body is read before the status is judged, because the error for a failed status quotes it.
  auto raw = transfer->read_to_end(never);
  if (!raw) return tl::unexpected(text(kQueryParseBodyUnreadable) + raw.error().error.to_string());
  // Quoted in error texts, so held as well-formed text whatever arrived.
  const std::string answer = common::lossy_utf8(*raw);

  // Anything outside 200 to 299 is an error, redirects included: a 302 is reported and its body is
  // not parsed as a plan.
  if (head->status < 200 || head->status > 299) {
    return tl::unexpected(fmt::format("{}{}: {}", kQueryParseStatusFailed, status_text(head->status),
                                      common::truncate_with_ellipsis(answer, kQueryParseQuotedBody)));
  }
  return read_answer(answer);
}

}  // namespace tarvo::assistant
