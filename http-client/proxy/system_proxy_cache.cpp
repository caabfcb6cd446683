#include "http-client/proxy/system_proxy_cache.hpp"

#include "common/crypto/sha256.hpp"

namespace tarvo::http_client {

std::string system_proxy_cache_key(std::string_view lookup_url) {
  std::string material = "system-proxy-cache-v1";
  material.push_back('\0');
  material.append(lookup_url);
  return common::sha256_hex(material);
}

std::optional<SystemProxyAnswer> SystemProxyCache::find(Map& map, const std::string& key,
                                                        std::chrono::steady_clock::time_point now) {
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  if (it->second.expiry <= now) {
    map.erase(it);
    return std::nullopt;
  }
  return it->second.answer;
}

void SystemProxyCache::store(Map& map, const std::string& key, SystemProxyAnswer answer,
                             std::chrono::steady_clock::time_point now) {
  std::erase_if(map, [&](const auto& entry) { return entry.second.expiry <= now; });
  if (map.size() >= kSystemProxyCacheLimit && !map.contains(key)) {
    auto earliest = map.begin();
    for (auto it = map.begin(); it != map.end(); ++it) {
      if (it->second.expiry < earliest->second.expiry) earliest = it;
    }
    map.erase(earliest);
  }
  const auto lifetime = std::holds_alternative<UnavailableAnswer>(answer) ? kUnavailableLifetime : kAnswerLifetime;
  map.insert_or_assign(key, Entry{std::move(answer), now + lifetime});
}

std::optional<SystemProxyAnswer> SystemProxyCache::peek(std::string_view lookup_url) {
  auto guard = map_.try_lock();
  if (!guard || !*guard) return std::nullopt;
  return find(***guard, system_proxy_cache_key(lookup_url), clock_());
}

SystemProxyCache& system_proxy_cache() {
  static SystemProxyCache cache([] { return std::chrono::steady_clock::now(); });
  return cache;
}

}  // namespace tarvo::http_client
