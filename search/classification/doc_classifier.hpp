#pragma once

// The hosted document classifier: one Responses-format request per file
// (fixed instructions, a user message that describes the file and carries
// its document context, and the FileDoc schema as a strict structured
// output), journaled as paid work before anything is sent, sent with the
// same body and Idempotency-Key on up to four attempts, and its answer read
// into a FileDoc or the model's refusal.
//
//   auto reply = TRY(classify_document(config, "docs/lease.pdf", "pdf", true, context_text));
//   if (auto* classified = std::get_if<Classified>(&reply.outcome)) ... store classified->doc ...
//   TRY(account::journal_delete_request(reply.receipt));
//
// Synchronous: a call blocks its thread on the network and on its waits;
// many workers call it at once, sharing only the configuration.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>

#include "account/journal/journal_store.hpp"
#include "search/classification/doc_records.hpp"
#include "search/classification/index_model_config.hpp"

namespace tarvo::search {

inline constexpr std::string_view kResponsesRoute = "/responses";
// Attempts of one classification, numbered 0 to 3.
inline constexpr std::uint64_t kClassifierAttempts = 4;
// Largest answer read, live or fetched back by request key. A longer live
// body counts as one that could not be read.
inline constexpr std::size_t kClassifierAnswerLimit = std::size_t{1} << 20;

inline constexpr std::string_view kDocMetaRequestFailed = "doc-meta request: ";
inline constexpr std::string_view kDocMetaBodyReadFailed = "doc-meta body read: ";
inline constexpr std::string_view kDocMetaAnswerFailed = "doc-meta ruvozo ";
inline constexpr std::string_view kDocMetaNotJson = "doc-meta response not JSON: ";
inline constexpr std::string_view kDocMetaMissingOutput = "doc-meta response missing `output`: ";
inline constexpr std::string_view kDocMetaSchemaMismatch = "doc-meta output doesn't match schema: ";
inline constexpr std::string_view kDocMetaNoOutput = "doc-meta no output_text/refusal: ";
inline constexpr std::string_view kNoRefusalMessage = "(no message)";
// Characters of an answer body quoted in a failure that ends the call.
inline constexpr std::size_t kFinalBodyExcerpt = 400;

// The user message describing one file: its path relative to the scan root,
// its extension, whether it lies in a subfolder, and its document context,
// announced with its length in characters.
std::string classifier_user_message(std::string_view relative_path, std::string_view extension, bool is_in_project,
                                    std::string_view document_context);

// The strict JSON schema of FileDoc that the model's output must follow.
nlohmann::json file_doc_json_schema();

// The request body: compact JSON, every object's keys in ascending byte
// order, with `input`, `instructions`, `model` (as given) and `text` only.
std::string classifier_request_body(std::string_view model, std::string_view user_message);

struct Classified {
  FileDoc doc;
};

struct Refused {
  // The model's own words.
  std::string message;
};

// A complete answer that carries no usable classification (no output, a
// text that does not follow the schema, an error object): its outcome is
// known, so its request needs no recovery, and the file may be tried again
// on a later pass.
struct Unusable {
  // The reading failure, as read_classifier_reply() gives it.
  std::string reason;
};

using ClassifierOutcome = std::variant<Classified, Refused, Unusable>;

// What the model answered, and the journal entry of its request. Whoever
// holds the reply settles the entry once the outcome is stored
// (journal_delete_request); dropping it unsettled marks the entry inactive
// and leaves it for recovery.
struct ClassifierReply {
  ClassifierOutcome outcome;
  account::JournalTicket receipt;
};

// Reads a Responses-format answer body: the first "output_text" or
// "refusal" part of a "message" item decides. Fails with the texts above
// ("doc-meta ruvozo [code]: message" for an "error" object).
tl::expected<ClassifierOutcome, std::string> read_classifier_reply(std::string_view body);

// The same, handing the outcome over with `receipt`; a body that does not
// read as an answer is an Unusable outcome with the reading failure.
ClassifierReply parse_classifier_reply(std::string_view body, account::JournalTicket receipt);

// Classifies one file. Fails with the account's text (journal admission
// refused, session changed, request not signable), the usage ledger's, or a
// "doc-meta ..." text when the attempts are spent; the journal entry is then
// released with the state its last answer recorded.
tl::expected<ClassifierReply, std::string> classify_document(const IndexModelConfig& config,
                                                             std::string_view relative_path, std::string_view extension,
                                                             bool is_in_project, std::string_view document_context);

}  // namespace tarvo::search
