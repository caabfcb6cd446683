#pragma once

// Feedback the user writes in the front end, and what the account has sent
// before. Neither needs a verified e-mail address.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::account {

inline constexpr std::string_view kInvalidFeedbackForm = "Invalid feedback form";
inline constexpr std::string_view kSignInToSeeFeedback = "Sign in to see feedback";
inline constexpr std::string_view kSignInToSendFeedback = "Sign in to send feedback";
// What every form is stamped with, whatever the front end put there.
inline constexpr std::string_view kFeedbackAppVersion = "0.1.0";

// The backend's reply to GET "/account/feedback", unchanged.
tl::expected<nlohmann::json, std::string> list_feedback();

// Sends `form` (a JSON object) with its `app_version` set to this build's;
// returns the backend's reply unchanged.
tl::expected<nlohmann::json, std::string> submit_feedback(nlohmann::json form);

}  // namespace tarvo::account
