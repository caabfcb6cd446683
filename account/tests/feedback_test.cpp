#include "account/feedback.hpp"

#include "account/tests/held_session.hpp"
#include "account/tests/stand_in_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::account {
namespace {

using FeedbackTest = StandInTest;

TEST_F(FeedbackTest, RefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    bool signed_in;
    nlohmann::json form;  // null: list instead of send
    std::string error;
  };
  const Case cases[] = {
      {"array form, signed out", false, nlohmann::json::array({"bug"}), std::string(kInvalidFeedbackForm)},
      {"text form, signed in", true, "it broke", std::string(kInvalidFeedbackForm)},
      {"list, signed out", false, nullptr, std::string(kSignInToSeeFeedback)},
      {"send, signed out", false, nlohmann::json::object(), std::string(kSignInToSendFeedback)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_account_session(std::nullopt));
    if (c.signed_in) hold_session(backend(), Verified::kYes);
    auto result = c.form.is_null() ? list_feedback() : submit_feedback(c.form);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(backend().total_count(), 0u);
}

TEST_F(FeedbackTest, SentWithThisBuildsVersionByAnUnverifiedAccount) {
  const HeldSession session = hold_session(backend(), Verified::kNo);
  const nlohmann::json form = {{"app_version", "9.9.9"}, {"category", "bug"}, {"message", "the chart is empty"}};

  auto sent = submit_feedback(form);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, (nlohmann::json{{"ok", true}}));

  nlohmann::json stamped = form;
  stamped["app_version"] = "0.1.0";
  const auto received = backend().requests("POST", "/account/feedback");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(received[0].body), stamped);
  EXPECT_EQ(received[0].header("authorization"), "Bearer " + session.token);

  auto listed = list_feedback();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (nlohmann::json{{"items", nlohmann::json::array({stamped})}}));
}

}  // namespace
}  // namespace tarvo::account
