#pragma once

// The cookie store clients share: it keeps only the edge-network and
// load-balancer cookies ("__cf_bm", "cf_chl_..." and the rest of the list)
// and only for HTTPS requests to the first-party hosts: a main host, an
// older chat host and a staging host, set at build time (none by default),
// and the subdomains of the main and staging hosts. One jar per process;
// a factory may add fixed cookie pairs in front of it.

#include "http-client/cookies/cookie_jar.hpp"
#include "http-client/cookies/cookie_store.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::http_client {

struct FirstPartyHosts {
  std::string main_host;
  std::string older_chat_host;
  std::string staging_host;
};

// The hosts the build named in TARVO_FIRST_PARTY_HOSTS ("main,older,staging").
const FirstPartyHosts& built_in_first_party_hosts();

bool is_first_party(const FirstPartyHosts& hosts, const common::Url& url);
bool is_allowed_cookie_name(std::string_view name);

class FilteredCookieJar final : public CookieStore {
 public:
  explicit FilteredCookieJar(FirstPartyHosts hosts) : hosts_(std::move(hosts)) {}

  void store(const std::vector<std::string>& set_cookie_values, const common::Url& url) const override;
  std::optional<CookieHeader> read(const common::Url& url) const override;
  const FirstPartyHosts& hosts() const { return hosts_; }

 private:
  FirstPartyHosts hosts_;
  mutable CookieJar jar_;
};

// The process's jar on the built-in hosts, made on first use.
std::shared_ptr<const FilteredCookieJar> shared_cookie_jar();

struct FixedCookie {
  std::string pair;  // "name=value"
  bool sensitive = false;
};

// The shared jar plus fixed pairs appended on every first-party read.
class CookieStoreWithExtras final : public CookieStore {
 public:
  CookieStoreWithExtras(std::vector<FixedCookie> extras, std::shared_ptr<const FilteredCookieJar> jar)
      : extras_(std::move(extras)), jar_(std::move(jar)) {}

  void store(const std::vector<std::string>& set_cookie_values, const common::Url& url) const override;
  std::optional<CookieHeader> read(const common::Url& url) const override;

 private:
  std::vector<FixedCookie> extras_;
  std::shared_ptr<const FilteredCookieJar> jar_;
};

}  // namespace tarvo::http_client
