// The classifier's model configuration, the wire form and journal states of
// index model requests, and the source identity of an indexed document.

#include "search/classification/index_model_config.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "account/http_status.hpp"
#include "account/journal/journal_store.hpp"
#include "account/session.hpp"
#include "account/signing.hpp"
#include "common/text/ascii.hpp"
#include "common/config_env.hpp"
#include "common/json/json_writer.hpp"
#include "common/crypto/sha256.hpp"
#include "common/text/unicode.hpp"
#include "platform/files/file_status.hpp"

namespace tarvo::search {
namespace {

constexpr std::string_view kDocMetaModelVariable = "TARVO_DOC_META_MODEL";
constexpr std::string_view kRequestIdHeader = "x-request-id";
// The version of the source identity form; a new form must not meet hashes
// of the old one.
constexpr int kSourceIdentityVersion = 3;
constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;

// An id that is absent and one that is not plain header text both count as no id. This also steers
// the journal: a 503 with an unusable id is recorded as retryable, not blocked.
std::optional<std::string> answer_request_id(const account::HttpHeaders& headers) {
  const auto value = account::find_header(headers, kRequestIdHeader);
  if (!value || !common::is_plain_header_text(*value)) return std::nullopt;
  return std::string(*value);
}

// [size, modification time in nanoseconds since 1970] of what `path` names,
// links followed, or null when it cannot be read.
nlohmann::json disk_state(std::string_view path) {
  // Resolves links before the status is read. The error_code form reports a missing path through
  // `error` instead of throwing, and the caller then gets null.
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::path(path), error);
  if (error) return nullptr;
  auto status = platform::read_file_status(resolved);
  if (!status) return nullptr;
  const platform::FileTime& modified = status->modified;
  // Negative seconds are set to 0 before the cast, which would otherwise wrap them to a huge
  // unsigned number. A time of 2 seconds and 5 nanoseconds becomes 2000000005.
  const std::uint64_t nanoseconds =
      modified.seconds < 0
          ? 0
          : static_cast<std::uint64_t>(modified.seconds) * kNanosecondsPerSecond + modified.nanoseconds;
  return nlohmann::json::array({status->size, nanoseconds});
}

// Keeps an absent value's place in the identity array, so the later elements do not shift and an
// absent size hashes differently from a size of 0.
template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

tl::expected<IndexModelConfig, std::string> doc_meta_model_config() {
  auto session = account::verified_session_client();
  if (!session) return tl::unexpected(std::move(session).error());

  // The default stands in only when the lookup returns nothing; a blank value that it does return
  // is refused by the next check.
  std::string model =
      common::ConfigEnv::instance().get(kDocMetaModelVariable).value_or(std::string(kDefaultDocMetaModel));
  // Trimming serves this test alone. The configuration receives the model text untrimmed.
  if (common::trim_white_space_view(model).empty() || model == kDisabledModel) {
    return tl::unexpected(std::string(kDocMetaModelNotConfigured));
  }
  // Made last, so no client is built for a missing session or an unusable model.
  auto client = make_index_http_client();
  if (!client) return tl::unexpected(std::string(kDocMetaHttpClientFailurePrefix) + client.error());
  return IndexModelConfig{
      .session_token = std::move(session->token),
      .model = std::move(model),
      .base_url = std::move(session->base_url),
      .http_client = std::move(*client),
  };
}

std::string index_model_url(std::string_view base_url, std::string_view route) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  // Nothing is put between the parts, so `route` must bring its own slash: a base ending in
  // "/v1//" with "/responses" ends in "/v1/responses".
  return std::string(base_url) + std::string(route);
}

tl::expected<account::HttpRequest, std::string> build_index_model_request(IndexModelRequest request) {
  // The token, key and purpose arrive as views and are copied into header strings here, so what
  // they point to need only live until this call returns. The URL and body are moved.
  return account::build_managed_request(account::HttpRequest{
      .method = "POST",
      .url = std::move(request.url),
      .headers = {{"Authorization", "Bearer " + std::string(request.session_token)},
                  {"Idempotency-Key", std::string(request.idempotency_key)},
                  {std::string(kPurposeHeader), std::string(request.purpose)},
                  {"Content-Type", "application/json"}},
      .body = std::move(request.body),
      .timeout = request.timeout,
      .body_limit = request.body_limit,
  });
}

tl::expected<IndexExchange, std::string> send_journaled_index_request(account::HttpRequest request,
                                                                      const account::JournalTicket& ticket) {
  std::optional<IndexAnswerHead> head;
  std::optional<std::string> journal_failure;
  // Runs inside send_http_detailed and writes to this function's locals by reference, so it must
  // not be called after this function has returned.
  request.on_head = [&](long status, const account::HttpHeaders& headers) {
    // Stored before the journal is touched, so the id and the state recorded below come from the
    // same parsed head.
    head = IndexAnswerHead{status, headers, answer_request_id(headers)};
    auto recorded = account::journal_record_request_id(ticket, head->request_id,
                                                       index_journal_state(status, head->request_id.has_value()));
    if (recorded) return true;
    journal_failure = std::move(recorded).error();
    return false;
  };
  auto response = account::send_http_detailed(request);
  // Tested before the response is looked at: once the callback has returned false, the journal's
  // text is the cause to report, not whatever the transport made of the stopped answer.
  if (journal_failure) return tl::unexpected(std::move(*journal_failure));
  // If the callback never ran, `head` is still empty, which tells the caller that no answer
  // arrived.
  return IndexExchange{std::move(head), std::move(response)};
}

std::string_view index_journal_state(long status, bool has_request_id) {
  if (status == 401 || status == 402) return account::kJournalStateRejectedBeforeDispatch;
  // A transient status alone does not permit another attempt: an id shows that the backend named
  // this request, so 503 with an id is blocked and 503 without one is retryable.
  if (account::is_retryable_http_status(status)) {
    return has_request_id ? account::kJournalStateBlocked : account::kJournalStateRetryable;
  }
  if (status >= 200 && status <= 299) return account::kJournalStateResponseReceived;
  return account::kJournalStateBlocked;
}

std::string http_status_text(long status) {
  // The range is checked before narrowing to 16 bits; otherwise 65736 would wrap to 200 and borrow
  // its reason phrase. The number printed is the unnarrowed one.
  const std::string_view reason =
      status >= 0 && status <= 0xFFFF ? account::http_reason_phrase(static_cast<std::uint16_t>(status)) : "";
  return fmt::format("{} {}", status, reason.empty() ? "<unknown status code>" : reason);
}

std::string document_source_hash(std::string_view body, std::string_view path, std::string_view root_path,
                                 const std::optional<std::string>& fingerprint, std::optional<std::int64_t> size,
                                 std::optional<std::int64_t> modified) {
  // Order and count of the elements are part of the hash, so changing either calls for a new
  // kSourceIdentityVersion. The disk state is read during the call: equal arguments give another
  // hash once the file's size or time has changed. The body enters as its own digest, which keeps
  // the array short however long the document is.
  const nlohmann::json identity = nlohmann::json::array({
      kSourceIdentityVersion,
      path,
      root_path,
      or_null(fingerprint),
      or_null(size),
      or_null(modified),
      disk_state(path),
      common::sha256_hex(body),
  });
  return common::sha256_hex(common::write_json(identity));
}

}  // namespace tarvo::search
