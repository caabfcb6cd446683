#pragma once

// A session as a sign-in leaves it, without going through the sign-in: a
// fresh device key registered with the stand-in under a token no other test
// of the process uses (the configuration and identity caches are keyed by
// token, and must not carry a hit from one test into another).

#include "account/session.hpp"
#include "common/crypto/ed25519.hpp"
#include "tests/support/fake_backend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace tarvo::account {

inline std::string unique_token() {
  static std::atomic<int> next{0};
  std::string token = "test-token-" + std::to_string(next++) + "-";
  token.resize(43, 'x');
  return token;
}

struct HeldSession {
  std::string token;
  std::shared_ptr<const common::Ed25519KeyPair> key;
};

enum class Verified { kNo, kYes };
enum class DeviceKey { kNone, kFresh };

inline HeldSession hold_session(tarvo::testing::FakeBackend& backend, Verified verified,
                                DeviceKey device_key = DeviceKey::kFresh) {
  HeldSession held{unique_token(), nullptr};
  auto pair = common::Ed25519KeyPair::generate();
  EXPECT_TRUE(pair) << pair.error();
  if (!pair) return held;
  const auto& public_key = pair->public_key();
  backend.add_session(held.token, std::string(public_key.begin(), public_key.end()));
  if (device_key == DeviceKey::kFresh) held.key = std::make_shared<const common::Ed25519KeyPair>(std::move(*pair));
  EXPECT_TRUE(set_account_session(AccountSession{held.token, held.key, verified == Verified::kYes}));
  return held;
}

}  // namespace tarvo::account
