// Reads the document classifier's answer, kept apart from the request so
// that the reading alone can be fuzzed.

#include "search/classification/doc_classifier.hpp"

#include "common/json/json_reader.hpp"
#include "common/text/unicode.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace tarvo::search {
namespace {

// Characters of an answer body or output text quoted in the failures.
constexpr std::size_t kMissingOutputExcerpt = 300;
constexpr std::size_t kOutputTextExcerpt = 400;

constexpr std::string_view kUnknownErrorCode = "unknown_error";
constexpr std::string_view kUnknownErrorMessage = "(unknown)";

// The view returned points into `object` or is `otherwise` itself, so it must be used or copied
// while the parsed reply still lives. A member of another kind, such as a null or a number, counts
// as missing.
std::string_view string_member(const nlohmann::json& object, std::string_view name, std::string_view otherwise) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return otherwise;
  return it->get_ref<const std::string&>();
}

bool has_string_member(const nlohmann::json& object, std::string_view name, std::string_view value) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// The outcome one content part gives, when it gives one.
std::optional<tl::expected<ClassifierOutcome, std::string>> read_part(const nlohmann::json& part) {
  // Giving nothing means that the caller looks at the next part: one of an unknown shape or type
  // is passed over instead of failing the whole answer.
  if (!part.is_object()) return std::nullopt;
  const auto type = part.find("type");
  if (type == part.end() || !type->is_string()) return std::nullopt;
  if (*type == "output_text") {
    const auto text = part.find("text");
    if (text == part.end() || !text->is_string()) return std::nullopt;
    const std::string& output = text->get_ref<const std::string&>();
    auto doc = read_file_doc(output);
    if (!doc) {
      return tl::unexpected(fmt::format("{}{} | body: {}", kDocMetaSchemaMismatch, doc.error().message(),
                                        common::truncate_with_ellipsis(output, kOutputTextExcerpt)));
    }
    return ClassifierOutcome(Classified{std::move(*doc)});
  }
  if (*type == "refusal")
    return ClassifierOutcome(Refused{std::string(string_member(part, "refusal", kNoRefusalMessage))});
  return std::nullopt;
}

}  // namespace

tl::expected<ClassifierOutcome, std::string> read_classifier_reply(std::string_view body) {
  // A repeated key keeps its last value: {"output":1,"output":[]} reads as an empty array and so
  // ends in kDocMetaNoOutput.
  auto parsed = common::parse_json(body, {.duplicate_keys = common::DuplicateKeys::kKeepLast});
  if (!parsed) return tl::unexpected(std::string(kDocMetaNotJson) + parsed.error().message());
  const nlohmann::json& reply = *parsed;

  if (reply.is_object()) {
    const auto error = reply.find("error");
    // Only an object counts as a failure, so {"error":null,"output":[...]} goes on to its output.
    // As this comes first, an error object wins over an output beside it.
    if (error != reply.end() && error->is_object()) {
      return tl::unexpected(fmt::format("{}[{}]: {}", kDocMetaAnswerFailed,
                                        string_member(*error, "code", kUnknownErrorCode),
                                        string_member(*error, "message", kUnknownErrorMessage)));
    }
  }
  if (!reply.is_object() || !reply.contains("output")) {
    return tl::unexpected(std::string(kDocMetaMissingOutput) +
                          common::truncate_with_ellipsis(body, kMissingOutputExcerpt));
  }
  // This relies on the check above: on a const object, operator[] with a missing key is undefined
  // behaviour. An output that is not an array passes that check, skips the loop and fails with
  // kDocMetaNoOutput.
  const nlohmann::json& output = reply["output"];
  if (output.is_array()) {
    for (const nlohmann::json& item : output) {
      if (!item.is_object() || !has_string_member(item, "type", "message")) continue;
      const auto content = item.find("content");
      if (content == item.end() || !content->is_array()) continue;
      for (const nlohmann::json& part : *content) {
        // The condition tests the optional, not the result inside it, so the first part that gives
        // anything ends the search. A text that fails the schema is such a result, and a good part
        // after it is not tried.
        if (auto outcome = read_part(part)) return std::move(*outcome);
      }
    }
  }
  return tl::unexpected(std::string(kDocMetaNoOutput) + common::truncate_with_ellipsis(body, kFinalBodyExcerpt));
}

}  // namespace tarvo::search
