#pragma once

// The application network policy: before any connection opens, whether a
// destination may be reached, and, for a managed policy, a lease on that
// permission which the policy's owner can revoke while work is in flight.
// Unmanaged handles (the default) allow everything and hand out no lease.

#include "common/concurrency/poison_mutex.hpp"
#include "common/url/url.hpp"
#include "http-client/errors/client_errors.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tarvo::http_client {

struct SdkTransport {};  // a transport not addressed by a URL
using NetworkDestination = std::variant<common::Url, SdkTransport>;

struct Unrestricted {};
struct Restricted {
  std::set<std::string> allowed_hosts;  // host names and address literals, byte-wise
};
struct Unavailable {};
using PolicyMode = std::variant<Unrestricted, Restricted, Unavailable>;

class NetworkLease {
 public:
  explicit NetworkLease(NetworkDestination destination) : destination_(std::move(destination)) {}

  const NetworkDestination& destination() const { return destination_; }
  bool is_revoked() const { return revoked_->load(); }
  void revoke() { revoked_->store(true); }
  // The flag a transport watches to give up at once.
  std::shared_ptr<const std::atomic<bool>> revocation_flag() const { return revoked_; }

 private:
  NetworkDestination destination_;
  std::shared_ptr<std::atomic<bool>> revoked_ = std::make_shared<std::atomic<bool>>(false);
};

struct NetworkPolicyState {
  PolicyMode mode;
  std::vector<std::weak_ptr<NetworkLease>> leases;  // issue order, pruned on each grant
  std::uint64_t generation = 0;
};

using SharedPolicyState = std::shared_ptr<common::PoisonMutex<NetworkPolicyState>>;

struct NetworkPolicy {
  std::optional<std::uint64_t> bound_generation;
  SharedPolicyState state;  // present = managed
  std::shared_ptr<const std::set<std::string>> permitted_urls;

  std::string debug() const;
};

// Allowed: a lease for a managed handle, none for an unmanaged one.
using Authorization = tl::expected<std::shared_ptr<NetworkLease>, NetworkPolicyError>;

Authorization authorize(const NetworkPolicy& policy, NetworkDestination destination);
// permitted_urls first (exact serialised text), then authorize().
Authorization authorize_url(const NetworkPolicy& policy, const common::Url& url);

bool is_revoked(const std::shared_ptr<NetworkLease>& lease);

// The message a poisoned policy lock stops the task with.
inline constexpr std::string_view kPolicyLockPoisoned = "application network policy lock poisoned";

// Thrown to end the current task when the policy lock is found poisoned;
// the task pool reports it as the task's failure.
struct PolicyLockPoisoned : std::exception {
  const char* what() const noexcept override { return kPolicyLockPoisoned.data(); }
};

}  // namespace tarvo::http_client
