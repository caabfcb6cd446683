/*
 * Lists or submits the signed-in user's feedback by copying the session token out of the shared
 * account state and passing it to account_request, whose reply or error is handed back as it is.
 */
#include "account/feedback.hpp"

#include "account/account_request.hpp"
#include "account/session.hpp"
#include "common/try.hpp"

#include <optional>
#include <utility>

namespace tarvo::account {
namespace {

// A copy of the held session's token; `signed_out` when there is none.
tl::expected<std::string, std::string> session_token(std::string_view signed_out) {
  auto state = account_state().lock();
  if (!state) return tl::unexpected(std::string(kAccountLockUnavailable));
  const std::optional<AccountSession>& session = **state;
  if (!session) return tl::unexpected(std::string(signed_out));
  return session->token;
}

}  // namespace

tl::expected<nlohmann::json, std::string> list_feedback() {
  const std::string token = TRY(session_token(kSignInToSeeFeedback));
  return account_request("/account/feedback", std::nullopt, token, "en");
}

tl::expected<nlohmann::json, std::string> submit_feedback(nlohmann::json form) {
  // Assigning by key below throws in nlohmann::json for an array or a string and turns null into
  // an object, so anything but an object is turned away first.
  if (!form.is_object()) return tl::unexpected(std::string(kInvalidFeedbackForm));
  const std::string token = TRY(session_token(kSignInToSendFeedback));
  form["app_version"] = kFeedbackAppVersion;
  return account_request("/account/feedback", std::move(form), token, "en");
}

}  // namespace tarvo::account
