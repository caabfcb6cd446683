/*
 * Seals and opens secrets against a credential store in a temporary folder, so changing the store
 * changes the key.
 */
#include "platform/secret_box/secret_box.hpp"

#include "platform/credentials/credentials.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tarvo::platform {
namespace {

class SecretBox : public ::testing::Test {
 protected:
  void SetUp() override { set_credential_store(make_file_credential_store(temp / "credentials")); }
  // Runs before temp is destroyed, so the store is uninstalled first.
  void TearDown() override { set_credential_store(nullptr); }
  testing::TempDir temp;
};

TEST_F(SecretBox, SealedSecretsOpenOnlyUnchangedAndUnderTheirKey) {
  EXPECT_FALSE(open_secret(std::string(40, '\1')));  // no key yet, nothing to open with
  auto one = seal_secret("Ab3!xyzXYZ0123456789-_=+");
  auto two = seal_secret("Ab3!xyzXYZ0123456789-_=+");
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);  // a fresh nonce every time
  // The text is 24 bytes, so sealing adds 29 and gives 53.
  EXPECT_EQ(one->size(), 1 + 12 + 24 + 16u);
  EXPECT_EQ(*open_secret(*one), "Ab3!xyzXYZ0123456789-_=+");
  EXPECT_EQ(*open_secret(*seal_secret("")), "");

  std::string flipped = *one;
  flipped[20] ^= 1;
  EXPECT_EQ(open_secret(flipped).error(), "the secret does not open with this machine's key");
  // Twenty bytes are fewer than the 29 that sealing adds.
  EXPECT_FALSE(open_secret(one->substr(0, 20)));

  // Another key (another machine's store) opens nothing sealed here.
  set_credential_store(make_file_credential_store(temp / "elsewhere"));
  // Sealing here gives the new store its own key, so the next refusal is not for lack of one.
  ASSERT_TRUE(seal_secret("x"));
  EXPECT_FALSE(open_secret(*one));
}

}  // namespace
}  // namespace tarvo::platform
