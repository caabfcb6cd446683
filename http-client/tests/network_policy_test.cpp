// The application network policy: what unmanaged, restricted and revoked
// handles allow, and guarded work that must not run once revoked.

#include "common/concurrency/task_pool.hpp"
#include "http-client/policy/network_policy.hpp"
#include "http-client/policy/telemetry_request.hpp"

#include <gtest/gtest.h>

namespace tarvo::http_client {
namespace {

// Checks what the application network policy grants and refuses, calling authorize_url, authorize
// and run_with_grant directly without opening a connection. A default-built policy is unmanaged;
// the managed helper attaches a shared, lockable state carrying a mode and a generation. A grant
// from a managed policy is a lease, which run_with_grant consults around the work it is given. The
// later tests reach into that shared state to count leases or poison its lock.
common::Url url(std::string_view text) { return common::Url::parse(text).value(); }

// bound_generation is left at its default, so a test about stale handles has to set it itself, as
// the one with generations 5 and 4 does. The empty braces start the state with no leases.
NetworkPolicy managed(PolicyMode mode, std::uint64_t generation = 0) {
  NetworkPolicy policy;
  policy.state = std::make_shared<common::PoisonMutex<NetworkPolicyState>>(NetworkPolicyState{std::move(mode), {}, generation});
  return policy;
}

TEST(NetworkPolicy, UnmanagedAllowsEverythingWithoutALease) {
  const NetworkPolicy policy;
  for (auto text : {"ftp://x", "http://example.test/"}) {
    auto granted = authorize_url(policy, url(text));
    ASSERT_TRUE(granted) << text;
    EXPECT_EQ(*granted, nullptr);
  }
  EXPECT_TRUE(authorize(policy, SdkTransport{}));
  EXPECT_EQ(policy.debug(), "NetworkPolicy { managed: false, .. }");
}

TEST(NetworkPolicy, PermittedUrlsAreExactTexts) {
  NetworkPolicy policy;
  // The policy has no state here, so the set of texts alone decides: a changed query, q=2 for q=1,
  // is enough to refuse.
  policy.permitted_urls = std::make_shared<const std::set<std::string>>(std::set<std::string>{"https://a.test/x?q=1"});
  EXPECT_TRUE(authorize_url(policy, url("https://a.test/x?q=1")));
  auto refused = authorize_url(policy, url("https://a.test/x?q=2"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), NetworkPolicyError::Destination);
}

TEST(NetworkPolicy, RestrictedAllowsItsHostsOverTlsOnly) {
  const NetworkPolicy policy = managed(Restricted{{"example.test"}});
  struct Case {
    const char* url;
    std::optional<NetworkPolicyError> refusal;
  };
  // A single trailing dot and a port of its own still match the host example.test, and wss passes
  // like https. Two trailing dots, plain http and a subdomain each end in the Destination refusal.
  for (const Case& c : std::vector<Case>{
           {"https://example.test.:8443/x", std::nullopt},
           {"wss://example.test/socket", std::nullopt},
           {"https://example.test../", NetworkPolicyError::Destination},
           {"http://example.test/", NetworkPolicyError::Destination},
           {"https://a.example.test/", NetworkPolicyError::Destination},
       }) {
    SCOPED_TRACE(c.url);
    auto granted = authorize_url(policy, url(c.url));
    if (c.refusal) {
      ASSERT_FALSE(granted);
      EXPECT_EQ(granted.error(), *c.refusal);
      EXPECT_EQ(network_policy_error_message(granted.error()), "destination denied by application network policy");
    } else {
      ASSERT_TRUE(granted);
      EXPECT_NE(*granted, nullptr);
    }
  }
  auto sdk = authorize(policy, SdkTransport{});
  ASSERT_FALSE(sdk);
  EXPECT_EQ(network_policy_error_message(sdk.error()), "this SDK transport is disabled by application network restrictions");
}

TEST(NetworkPolicy, AnOldGenerationIsRevokedBeforeTheModeIsRead) {
  // The mode would refuse as well, so the message shows which check came first: handle generation
  // 4 against state generation 5 has to read as revoked.
  NetworkPolicy policy = managed(Unavailable{}, 5);
  policy.bound_generation = 4;
  auto refused = authorize_url(policy, url("https://example.test/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(network_policy_error_message(refused.error()), "application network permission was revoked");
}

TEST(NetworkPolicy, LeasesArePrunedOnceReleased) {
  const NetworkPolicy policy = managed(Unrestricted{});
  { auto first = authorize_url(policy, url("http://a.test:81/")); }
  // The result must stay in a variable, since a lease dropped at once would not be there to count.
  // The first lease ended with its block, so a count of 1 means its entry was removed.
  auto second = authorize(policy, SdkTransport{});
  auto guard = policy.state->lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ((**guard).leases.size(), 1u);
}

TEST(NetworkPolicy, RevokedLeaseNeverRunsTheWork) {
  const NetworkPolicy policy = managed(Unrestricted{});
  auto lease = authorize_url(policy, url("https://a.test/")).value();
  lease->revoke();
  bool ran = false;
  auto result = run_with_grant(lease, [&](const RevocationFlag&) {
    ran = true;
    return 1;
  });
  EXPECT_FALSE(ran);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), NetworkPolicyError::Revoked);
}

TEST(NetworkPolicy, RevokedDuringTheWorkGivesNoPartialResult) {
  const NetworkPolicy policy = managed(Unrestricted{});
  auto lease = authorize_url(policy, url("https://a.test/")).value();
  auto result = run_with_grant(lease, [&](const RevocationFlag&) {
    // The flag is raised while the work is running and the work still returns 1, so the grant has
    // to be looked at again afterwards and the value dropped.
    lease->revoke();
    return 1;
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), NetworkPolicyError::Revoked);
}

TEST(NetworkPolicy, APoisonedLockEndsTheTaskWithItsMessage) {
  const NetworkPolicy policy = managed(Unrestricted{});
  common::TaskPool pool("policy-test", 2);
  auto poisoner = pool.submit([&] {
    auto guard = policy.state->lock();
    // The exception unwinds through the held guard, which is what poisons the mutex.
    throw std::runtime_error("holder failed");
  });
  // Joining first makes sure the lock is poisoned before the second task asks for it.
  EXPECT_FALSE(poisoner.join());
  auto task = pool.submit([&] { return authorize(policy, SdkTransport{}).has_value(); });
  auto outcome = task.join();
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().find("application network policy lock poisoned"), std::string::npos) << outcome.error();
}

}  // namespace
}  // namespace tarvo::http_client
