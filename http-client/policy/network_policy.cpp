/*
 * Decides whether a destination may be reached and, under a managed policy, issues a lease that
 * the shared state tracks. authorize_url checks the list of exact URLs, then authorize takes the
 * lock and checks generation, mode and destination in that order. The lock is held until the lease
 * is recorded, so decision and record see the same state.
 */
#include "http-client/policy/network_policy.hpp"

#include <fmt/format.h>

namespace tarvo::http_client {
namespace {

// The host text between the URL's host bounds, one trailing dot removed.
std::string host_text(const common::Url& url) {
  std::string host = url.host().value_or("");
  // So "example.com." matches an allowed "example.com"; a second trailing dot would stay and not
  // match.
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

bool allowed_in(const Restricted& mode, const common::Url& url) {
  if (url.scheme() != "https" && url.scheme() != "wss") return false;
  if (!url.host() || url.host()->empty()) return false;
  return mode.allowed_hosts.contains(host_text(url));
}

}  // namespace

std::string NetworkPolicy::debug() const {
  return fmt::format("NetworkPolicy {{ managed: {}, .. }}", state ? "true" : "false");
}

Authorization authorize(const NetworkPolicy& policy, NetworkDestination destination) {
  // A null lease is a success, and is_revoked reports false for it.
  if (!policy.state) return std::shared_ptr<NetworkLease>();
  auto guard = policy.state->lock();
  if (!guard) {
    // Dropping the error releases the lock before the task ends.
    { auto released = std::move(guard).error(); }
    throw PolicyLockPoisoned();
  }
  NetworkPolicyState& state = **guard;
  // A handle bound to generation 3 is refused once the state is at 4; an unbound one follows the
  // current state.
  if (policy.bound_generation && *policy.bound_generation != state.generation) {
    return tl::unexpected(NetworkPolicyError::Revoked);
  }
  if (std::holds_alternative<Unavailable>(state.mode)) return tl::unexpected(NetworkPolicyError::Unavailable);
  if (const auto* restricted = std::get_if<Restricted>(&state.mode)) {
    if (std::holds_alternative<SdkTransport>(destination)) {
      return tl::unexpected(NetworkPolicyError::UnsupportedTransport);
    }
    if (!allowed_in(*restricted, std::get<common::Url>(destination))) {
      return tl::unexpected(NetworkPolicyError::Destination);
    }
  }
  auto lease = std::make_shared<NetworkLease>(std::move(destination));
  std::erase_if(state.leases, [](const auto& entry) { return entry.expired(); });
  state.leases.push_back(lease);
  return lease;
}

Authorization authorize_url(const NetworkPolicy& policy, const common::Url& url) {
  // Applies to unmanaged policies as well, as it comes before the state is looked at.
  if (policy.permitted_urls && !policy.permitted_urls->contains(url.serialize())) {
    return tl::unexpected(NetworkPolicyError::Destination);
  }
  return authorize(policy, url);
}

bool is_revoked(const std::shared_ptr<NetworkLease>& lease) { return lease && lease->is_revoked(); }

}  // namespace tarvo::http_client
