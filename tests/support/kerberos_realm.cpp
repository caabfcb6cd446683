/*
 * Builds a private Kerberos realm by writing two configuration files and running the MIT Kerberos
 * tools against them. start() goes in a fixed order: pick a port, write the files, create the
 * database, principals and keytabs, start the KDC, wait until it accepts connections, then fetch
 * the user's ticket. The commands and the KDC get the same environment(), which points them at the
 * realm's folder instead of the system's files. A step that fails ends start() with an error text,
 * and the destructor stops a KDC that was already started.
 */
#include "tests/support/kerberos_realm.hpp"

#include "tests/support/loopback.hpp"
#include "tests/support/wait.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace tarvo::testing {
namespace {

// Passed to kdb5_util with -P, so that it creates the database without prompting.
constexpr std::string_view kMasterPassword = "realm-master-key";

// A port nobody listens on now, for the KDC to take.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which lets the kernel choose a free one; getsockname then tells which it
  // was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // The socket is closed so that the KDC can bind the port. When a step above failed, the result
  // is still -1 and start() gives up.
  if (fd >= 0) ::close(fd);
  return port;
}

// A probe: the connection is closed at once and nothing is sent over it.
bool accepts_connections(int port) {
  const int fd = connect_loopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

}  // namespace

std::vector<std::pair<std::string, std::optional<std::string>>> KerberosRealm::environment() const {
  // "FILE:" names the type of credential cache or keytab; the two configuration variables take
  // plain paths.
  return {{"KRB5_CONFIG", config_.string()},
          {"KRB5_KDC_PROFILE", kdc_profile_.string()},
          {"KRB5CCNAME", "FILE:" + ccache_.string()},
          {"KRB5_KTNAME", "FILE:" + service_keytab_.string()},
          {"KRB5RCACHEDIR", dir_.path().string()}};
}

std::string KerberosRealm::user_principal() const { return fmt::format("{}@{}", kTestUser, kTestRealm); }

tl::expected<void, std::string> KerberosRealm::run(std::vector<std::string> args) const {
  // Joined before `args` is moved into the child, since the error texts below need it.
  const std::string shown = fmt::format("{}", fmt::join(args, " "));
  ChildProcess child(std::move(args), ChildOptions{.environment = environment_with(environment()), .capture_error = true});
  if (!child.started()) return tl::unexpected("cannot start " + shown);
  const int out = child.take_output();
  char buffer[4096];
  // The output is read and dropped, because a child facing a full pipe would block and never exit.
  while (::read(out, buffer, sizeof buffer) > 0) {
  }
  ::close(out);
  const std::string error = child.read_error_to_end().value_or("");
  const auto status = child.wait();
  if (!status || !exited_cleanly(*status)) return tl::unexpected(shown + " failed: " + error);
  return {};
}

tl::expected<std::unique_ptr<KerberosRealm>, std::string> KerberosRealm::start(std::string service_host) {
  std::unique_ptr<KerberosRealm> realm(new KerberosRealm());
  const auto& folder = realm->dir_.path();
  realm->config_ = folder / "krb5.conf";
  realm->kdc_profile_ = folder / "kdc.conf";
  realm->ccache_ = folder / "ccache";
  realm->service_keytab_ = folder / "service.keytab";
  const auto user_keytab = folder / "user.keytab";
  const int port = free_port();
  if (port <= 0) return tl::unexpected(std::string("no free port for the KDC"));
  // Host names are taken as written: the service is HTTP/<host> whatever
  // the resolver says of the name.
  std::ofstream(realm->config_) << fmt::format(
      "[libdefaults]\n default_realm = {0}\n dns_lookup_realm = false\n dns_lookup_kdc = false\n"
      " dns_canonicalize_hostname = false\n rdns = false\n udp_preference_limit = 1\n"
      "[realms]\n {0} = {{\n  kdc = 127.0.0.1:{1}\n }}\n[domain_realm]\n {2} = {0}\n",
      kTestRealm, port, service_host);
  // The port is the one krb5.conf gives to clients, and the database, stash and log paths lie in
  // the realm's folder. Doubled braces are fmt's way to write a single one.
  std::ofstream(realm->kdc_profile_) << fmt::format(
      "[kdcdefaults]\n kdc_ports = {1}\n kdc_tcp_ports = {1}\n"
      "[realms]\n {0} = {{\n  database_name = {2}\n  key_stash_file = {3}\n  acl_file = {4}\n"
      "  kdc_ports = {1}\n  kdc_tcp_ports = {1}\n }}\n[logging]\n kdc = FILE:{5}\n",
      kTestRealm, port, (folder / "principal").string(), (folder / "stash").string(), (folder / "kadm5.acl").string(),
      (folder / "kdc.log").string());
  // Creates an empty access list, which grants nobody anything; kadmin.local works on the database
  // directly.
  std::ofstream(folder / "kadm5.acl") << "";
  const std::string realm_name(kTestRealm);
  const std::string user(kTestUser);
  const std::string service = "HTTP/" + service_host;
  // The order matters: principals need the database, and ktadd needs the principals. -s stashes
  // the master key so that the KDC can start without asking for it. -randkey gives the principals
  // random keys instead of passwords, so the keytabs are how the user and the service prove who
  // they are.
  for (auto command : std::vector<std::vector<std::string>>{
           {"/usr/sbin/kdb5_util", "create", "-s", "-r", realm_name, "-P", std::string(kMasterPassword)},
           {"/usr/sbin/kadmin.local", "-r", realm_name, "-q", "addprinc -randkey " + user},
           {"/usr/sbin/kadmin.local", "-r", realm_name, "-q", "addprinc -randkey " + service},
           {"/usr/sbin/kadmin.local", "-r", realm_name, "-q", "ktadd -k " + user_keytab.string() + " " + user},
           {"/usr/sbin/kadmin.local", "-r", realm_name, "-q",
            "ktadd -k " + realm->service_keytab_.string() + " " + service}}) {
    if (auto ran = realm->run(std::move(command)); !ran) return tl::unexpected(ran.error());
  }
  // -n keeps krb5kdc in the foreground, so the process held in kdc_ is the KDC itself and killing
  // it stops the service.
  realm->kdc_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/sbin/krb5kdc", "-n", "-r", realm_name},
      ChildOptions{.environment = environment_with(realm->environment())});
  if (!realm->kdc_->started()) return tl::unexpected(std::string("cannot start krb5kdc"));
  // A started process may not be listening yet, and kinit would fail without a KDC to answer it.
  if (!wait_until([&] { return accepts_connections(port); })) return tl::unexpected(std::string("krb5kdc did not listen"));
  // -k with -t takes the user's key from the keytab, so there is no password prompt. KRB5CCNAME
  // sends the ticket to ccache_.
  if (auto ran = realm->run({"/usr/bin/kinit", "-k", "-t", user_keytab.string(), user + "@" + realm_name}); !ran) {
    return tl::unexpected(ran.error());
  }
  return realm;
}

KerberosRealm::~KerberosRealm() {
  // kdc_ is null when start() failed before launching it. This body runs before the members are
  // destroyed, so the KDC is gone before dir_ is.
  if (kdc_) kdc_->kill_and_reap();
}

}  // namespace tarvo::testing
