#include "account/journal/images_worker.hpp"

#include "account/http_transport.hpp"
#include "common/text/ascii.hpp"
#include "common/json/json_reader.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

namespace tarvo::account {
namespace {

std::string text(std::string_view view) { return std::string(view); }

bool is_success(long status) { return status >= 200 && status <= 299; }

// The answer's request id counts only when it is plain header text: tabs and
// visible ASCII with spaces. An empty value counts (as empty).
std::optional<std::string> request_id_of(const HttpHeaders& headers) {
  const auto value = find_header(headers, "x-request-id");
  if (!value) return std::nullopt;
  if (!common::is_plain_header_text(*value)) return std::nullopt;
  return std::string(*value);
}

// What happened to the exchange, as far as the worker cares.
struct Outcome {
  std::optional<long> status;                  // set once the head arrived
  std::optional<std::string> journal_failure;  // the journal's own text
};

ImagesResult result_of(const Outcome& outcome, const tl::expected<HttpResponse, HttpFailure>& response) {
  if (outcome.journal_failure) return tl::unexpected(*outcome.journal_failure);
  // Without a head the request may never have reached the backend; the row
  // stays "pending" as the admission left it.
  if (!outcome.status) return tl::unexpected(text(kImagesRequestFailed));
  if (!response) {
    switch (response.error()) {
      case HttpFailure::TooLarge: return tl::unexpected(text(kImagesResponseTooLarge));
      case HttpFailure::Build:
      case HttpFailure::Send:
      case HttpFailure::Read: return tl::unexpected(text(kImagesResponseIncomplete));
    }
  }
  auto document = common::parse_json(response->body, {.refuse_byte_order_mark = true,
                                                       .refuse_trailing_text = true,
                                                       .duplicate_keys = common::DuplicateKeys::kKeepLast});
  if (!document) {
    return tl::unexpected(fmt::format("Images API returned HTTP {} with a non-JSON body", *outcome.status));
  }
  if (!is_success(*outcome.status)) return tl::unexpected(text(kImagesRequestFailed));
  return std::move(*document);
}

}  // namespace

std::string_view images_journal_state(long status, bool has_request_id) {
  if (status == 401 || status == 402) return kJournalStateRejectedBeforeDispatch;
  if (is_retryable_http_status(status)) return has_request_id ? kJournalStateBlocked : kJournalStateRetryable;
  if (is_success(status)) return kJournalStateResponseReceived;
  return kJournalStateBlocked;
}

void record_model_request_outcome(ImagesRequestJob job) {
  Outcome outcome;
  HttpRequest& request = job.request;
  request.timeout = job.client->timeout;
  request.connect_timeout = job.client->connect_timeout;
  request.body_limit = kImagesResponseLimit;
  // The row moves on the head alone, before a byte of the body is read: a
  // 2xx answer was charged even when its body then breaks off or is too big.
  request.on_head = [&outcome, &job](long status, const HttpHeaders& headers) {
    outcome.status = status;
    if (!job.ticket) return true;
    const std::optional<std::string> request_id = request_id_of(headers);
    const std::string_view state = images_journal_state(status, request_id.has_value());
    auto recorded = journal_record_request_id(*job.ticket, request_id, state);
    if (recorded) return true;
    outcome.journal_failure = std::move(recorded).error();
    return false;
  };

  const auto response = send_http(request);
  // A caller that stopped waiting has closed the channel; the result is
  // dropped.
  (void)job.reply.try_send(result_of(outcome, response));
}

}  // namespace tarvo::account
