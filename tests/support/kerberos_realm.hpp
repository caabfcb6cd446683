#pragma once

// A throwaway Kerberos realm on loopback for the tests of integrated proxy
// authentication: a database made by kdb5_util, a user and an HTTP service
// principal made by kadmin.local, the KDC (krb5kdc -n) started on a free
// port and stopped by its process id, and the user's ticket from kinit.
// Everything (configuration, database, keytabs, credential and replay caches)
// lives in a private folder; environment() names it for a process that uses it.

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::testing {

inline constexpr std::string_view kTestRealm = "TARVO.TEST";
inline constexpr std::string_view kTestUser = "tester";

class KerberosRealm {
 public:
  // The service principal is HTTP/<service_host>.
  static tl::expected<std::unique_ptr<KerberosRealm>, std::string> start(std::string service_host = "localhost");
  ~KerberosRealm();
  KerberosRealm(const KerberosRealm&) = delete;
  KerberosRealm& operator=(const KerberosRealm&) = delete;

  // KRB5_CONFIG, KRB5_KDC_PROFILE, KRB5CCNAME (the user's ticket),
  // KRB5_KTNAME (the service's keys) and KRB5RCACHEDIR (the replay cache of
  // whoever accepts the user's tickets, else /var/tmp/krb5_<uid>.rcache2).
  std::vector<std::pair<std::string, std::optional<std::string>>> environment() const;
  const std::filesystem::path& service_keytab() const { return service_keytab_; }
  // "tester@TARVO.TEST"
  std::string user_principal() const;

 private:
  KerberosRealm() = default;
  tl::expected<void, std::string> run(std::vector<std::string> args) const;

  TempDir dir_;
  std::filesystem::path config_;
  std::filesystem::path kdc_profile_;
  std::filesystem::path ccache_;
  std::filesystem::path service_keytab_;
  std::unique_ptr<ChildProcess> kdc_;
};

}  // namespace tarvo::testing
