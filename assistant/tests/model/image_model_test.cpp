#include "assistant/model/image_model.hpp"

#include "account/client_config.hpp"
#include "account/session.hpp"
#include "account/sign_in.hpp"
#include "account/tests/stand_in_fixture.hpp"
#include "common/config_env.hpp"

#include <gtest/gtest.h>

namespace tarvo::assistant {
namespace {

class ImageModelTest : public account::StandInTest {
 protected:
  void TearDown() override {
    // The clock is replaced through a free function, not a fixture member, so without this reset
    // the frozen time would outlast the test that set it.
    account::set_client_config_clock_for_tests({});
    account::StandInTest::TearDown();
  }
};

TEST_F(ImageModelTest, TheModelIsTheConfiguredTextOrTheDefault) {
  const auto account = backend().account();
  ASSERT_TRUE(account::sign_in(account.email, account.password, std::nullopt));
  // Keeps the fetched client configuration current, so that it does not
  // write the image model over the values set below.
  const auto frozen = std::chrono::steady_clock::now();
  account::set_client_config_clock_for_tests([frozen] { return frozen; });
  ASSERT_TRUE(account::verified_session_client());

  struct Case {
    const char* name;
    std::optional<std::string> configured;
    std::string model;
  };
  // Blankness decides the default, and U+3000 shows that it covers more than ASCII spaces. A name
  // that is not blank comes back untrimmed, so " my-model " keeps both spaces.
  const Case cases[] = {
      {"unset", std::nullopt, "rvz-image-2.5-flare"},
      {"empty", "", "rvz-image-2.5-flare"},
      {"three spaces", "   ", "rvz-image-2.5-flare"},
      {"other white space", "\t\u3000\n", "rvz-image-2.5-flare"},
      {"spaces around a name stay", " my-model ", " my-model "},
      {"the disabled sentinel is a name like any other", "__tarvo_disabled__", "__tarvo_disabled__"},
  };
  for (const Case& c : cases) {
    // Removing the variable keeps "unset" a different case from "set to an empty string".
    if (c.configured) {
      common::ConfigEnv::instance().set("TARVO_IMAGE_MODEL", *c.configured);
    } else {
      common::ConfigEnv::instance().remove("TARVO_IMAGE_MODEL");
    }
    auto choice = image_model_for_account();
    ASSERT_TRUE(choice) << choice.error();
    EXPECT_EQ(choice->model, c.model) << c.name;
    EXPECT_EQ(choice->base_url, "https://api.tarvo.app/v1") << c.name;
    EXPECT_EQ(choice->token.size(), account::kSavedTokenBytes) << c.name;
  }
}

TEST_F(ImageModelTest, WithoutAVerifiedSessionTheAccountErrorComesBack) {
  common::ConfigEnv::instance().set("TARVO_IMAGE_MODEL", "my-model");
  auto choice = image_model_for_account();
  ASSERT_FALSE(choice);
  EXPECT_EQ(choice.error(), account::kSignInAndVerify);
}

}  // namespace
}  // namespace tarvo::assistant
