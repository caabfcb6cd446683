#pragma once

// What the desktop said for recent lookup URLs: a minute for an answer, five
// seconds for a failure, at most 256 URLs, keyed by a digest of the whole
// URL so a long URL costs no more than a short one. The clock is a
// parameter so that expiry is checked without waiting for it.

#include "common/concurrency/poison_mutex.hpp"
#include "http-client/proxy/proxy_rules.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvo::http_client {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::size_t kSystemProxyCacheLimit = 256;
inline constexpr std::chrono::seconds kAnswerLifetime{60};
inline constexpr std::chrono::seconds kUnavailableLifetime{5};

// Hex SHA-256 of "system-proxy-cache-v1", a zero byte and the lookup URL.
std::string system_proxy_cache_key(std::string_view lookup_url);

class SystemProxyCache {
 public:
  explicit SystemProxyCache(SteadyClock clock) : clock_(std::move(clock)) {}

  struct Entry {
    SystemProxyAnswer answer;
    std::chrono::steady_clock::time_point expiry;
  };
  using Map = std::unordered_map<std::string, Entry>;

  // The live answer, removing a dead one; none while another holder has
  // the lock or a failed holder left it broken.
  std::optional<SystemProxyAnswer> peek(std::string_view lookup_url);

  // The map under its lock, for the resolution that holds it throughout.
  common::PoisonMutex<Map>& map() { return map_; }
  std::chrono::steady_clock::time_point now() const { return clock_(); }

  // Under the caller's lock: the live answer, removing a dead one.
  static std::optional<SystemProxyAnswer> find(Map& map, const std::string& key,
                                               std::chrono::steady_clock::time_point now);
  // Under the caller's lock: dead entries dropped, the earliest expiry
  // evicted when full, the answer stored.
  static void store(Map& map, const std::string& key, SystemProxyAnswer answer,
                    std::chrono::steady_clock::time_point now);

 private:
  SteadyClock clock_;
  common::PoisonMutex<Map> map_;
};

// The process's cache on the steady clock, made on first use.
SystemProxyCache& system_proxy_cache();

}  // namespace tarvo::http_client
