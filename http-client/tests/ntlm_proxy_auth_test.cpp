// NTLM single sign-on at a proxy that offers NTLM, alone or beside
// Negotiate: libcurl runs winbind's ntlm_auth helper (played by a stand-in
// that speaks the helper's ntlmssp-client-1 protocol) and exchanges the
// three NTLM messages with a proxy stand-in over two 407 answers, after
// Negotiate failed for want of a Kerberos ticket (the credential cache
// named is one that does not exist); without the helper, or when the proxy
// refuses, the error says why. libcurl runs the helper from /usr/bin, so
// each case runs in a child of its own, in a private user and mount
// namespace where /usr/bin holds only what the case gives it; the
// machine's /usr/bin is never touched.

#include "http-client/proxy_auth/authenticated_tunnel.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/kerberos_realm.hpp"
#include "tests/support/proxy_stand_in.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/mount.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::http_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kChildBin = "TARVO_TEST_NTLM_BIN";
constexpr const char* kChildReport = "TARVO_TEST_NTLM_REPORT";
constexpr const char* kChildOffer = "TARVO_TEST_NTLM_OFFER";
constexpr const char* kChildOneField = "TARVO_TEST_NTLM_ONE_FIELD";
constexpr const char* kChildProxySecret = "TARVO_TEST_NTLM_PROXY_SECRET";
constexpr const char* kChildTicket = "TARVO_TEST_NTLM_TICKET";
constexpr const char* kSecret = "the domain's cached credentials";

struct NtlmCase {
  const char* name;
  bool with_helper;
  // The schemes of the proxy's 407, in its order.
  std::vector<std::string> offered;
  bool one_field;
  // False: the proxy checks proofs under another secret and refuses them.
  bool proxy_accepts = true;
  // The user holds a ticket of a throwaway realm whose token the proxy,
  // holding no service keys, answers with 407 again.
  bool with_ticket = false;
};

void PrintTo(const NtlmCase& c, std::ostream* out) { *out << c.name; }

// The child's report for one case.
json run_case(const NtlmCase& c) {
  testing::TempDir dir;
  fs::create_directories(dir / "bin");
  if (c.with_helper) fs::copy_file(TARVO_NTLM_AUTH_STAND_IN, dir / "bin" / "ntlm_auth");
  std::ofstream(dir / "krb5.conf") << "";
  testing::ScopedEnv bin(kChildBin, (dir / "bin").string());
  testing::ScopedEnv report(kChildReport, (dir / "report.json").string());
  testing::ScopedEnv offer(kChildOffer, json(c.offered).dump());
  testing::ScopedEnv one_field(kChildOneField, std::string(c.one_field ? "1" : "0"));
  testing::ScopedEnv proxy_secret(kChildProxySecret, std::string(c.proxy_accepts ? kSecret : "another secret"));
  // No Kerberos ticket: a cache that does not exist, a configuration with
  // no realm, so the Negotiate attempt fails in GSSAPI itself.
  testing::ScopedEnv cache("KRB5CCNAME", "FILE:" + (dir / "no-ticket").string());
  testing::ScopedEnv config("KRB5_CONFIG", (dir / "krb5.conf").string());
  testing::ScopedEnv ticket(kChildTicket, std::string(c.with_ticket ? "1" : "0"));
  testing::ScopedEnv user("NTLMUSER", std::string("EXAMPLE\\alice"));
  testing::ScopedEnv secret("TARVO_NTLM_STAND_IN_SECRET", std::string(kSecret));
  // The leak checker traces the process, which the namespace's root may not.
  const char* options = std::getenv("ASAN_OPTIONS");
  testing::ScopedEnv checker("ASAN_OPTIONS", std::string(options ? options : "") + (options ? ":" : "") + "detect_leaks=0");
  const fs::path program = fs::read_symlink("/proc/self/exe");
  testing::ChildProcess child({"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "--", program.native(),
                               "--gtest_filter=NtlmProxyChild.Run"});
  EXPECT_TRUE(child.started());
  child.close_input();
  const auto status = child.wait();
  EXPECT_TRUE(status && testing::exited_cleanly(*status));
  std::ifstream in(dir / "report.json");
  return json::parse(in, nullptr, false);
}

std::string joined(std::string_view first, std::string_view then) { return fmt::format("{}; {}", first, then); }

class NtlmProxyAuth : public ::testing::TestWithParam<NtlmCase> {};

// Whatever the proxy offers, no password goes to it in the clear, and each
// scheme is tried once: Negotiate's one CONNECT (with the ticket's token
// where there is a ticket), then NTLM's negotiate and authenticate.
void expect_no_basic_and_no_loop(const json& report) {
  for (const auto& scheme : report.value("schemes", json::array())) EXPECT_NE(scheme, "Basic") << report;
  EXPECT_LE(report.value("requests", json::array()).size(), 3u) << report;
}

TEST_P(NtlmProxyAuth, GoesThroughWithNtlmAfterNegotiateFailed) {
  const json report = run_case(GetParam());
  ASSERT_TRUE(report.is_object()) << "the child wrote no report";
  if (report.contains("skipped")) GTEST_SKIP() << report["skipped"].get<std::string>();
  EXPECT_EQ(report.value("answer", ""), "HTTP/1.1 200 OK") << report;
  EXPECT_EQ(report.value("principal", ""), "EXAMPLE\\alice") << report;
  const auto schemes = report.value("schemes", json::array());
  if (GetParam().with_ticket) {
    EXPECT_TRUE(!schemes.empty() && schemes[0] == "Negotiate") << report;
  }
  expect_no_basic_and_no_loop(report);
}

INSTANTIATE_TEST_SUITE_P(
    Offers, NtlmProxyAuth,
    ::testing::Values(NtlmCase{"OnlyNtlm", true, {"NTLM"}, false},
                      NtlmCase{"NegotiateThenNtlm", true, {"Negotiate", "NTLM"}, false},
                      NtlmCase{"NtlmThenNegotiate", true, {"NTLM", "Negotiate"}, false},
                      NtlmCase{"NegotiateThenNtlmInOneField", true, {"Negotiate", "NTLM"}, true},
                      NtlmCase{"NtlmThenNegotiateInOneField", true, {"NTLM", "Negotiate"}, true},
                      NtlmCase{"BothAndTheTicketRefused", true, {"Negotiate", "NTLM"}, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  NtlmCase setting;
  std::string error;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.setting.name; }

class NtlmProxyRefusal : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(NtlmProxyRefusal, SaysWhy) {
  const json report = run_case(GetParam().setting);
  ASSERT_TRUE(report.is_object()) << "the child wrote no report";
  if (report.contains("skipped")) GTEST_SKIP() << report["skipped"].get<std::string>();
  EXPECT_FALSE(report.contains("answer")) << report;
  EXPECT_EQ(report.value("error", ""), GetParam().error) << report;
  expect_no_basic_and_no_loop(report);
}

INSTANTIATE_TEST_SUITE_P(
    Offers, NtlmProxyRefusal,
    ::testing::Values(
        RefusedCase{{"OnlyNegotiate", true, {"Negotiate"}, false}, std::string(kNegotiateSignInRefused)},
        RefusedCase{{"OnlyNtlmWithoutHelper", false, {"NTLM"}, false}, std::string(kNtlmHelperMissing)},
        RefusedCase{{"BothWithoutHelper", false, {"Negotiate", "NTLM"}, false},
                    joined(kNegotiateSignInRefused, kNtlmHelperMissing)},
        RefusedCase{{"BothAndNtlmRefused", true, {"Negotiate", "NTLM"}, true, false},
                    joined(kNegotiateSignInRefused, kNtlmSignInRefused)}),
    [](const auto& info) { return std::string(info.param.setting.name); });

// Runs only inside the children above, in their namespaces.
TEST(NtlmProxyChild, Run) {
  const char* bin = std::getenv(kChildBin);
  if (bin == nullptr) GTEST_SKIP() << "runs as the child of NtlmProxyAuth";
  json report = json::object();
  const auto write_report = [&] { std::ofstream(std::getenv(kChildReport)) << report.dump(); };
  // The realm's programs live in /usr/bin too: the ticket is got first.
  std::unique_ptr<testing::KerberosRealm> realm;
  std::vector<std::unique_ptr<testing::ScopedEnv>> realm_env;
  if (std::string_view(std::getenv(kChildTicket)) == "1") {
    auto started = testing::KerberosRealm::start("localhost");
    ASSERT_TRUE(started) << started.error();
    realm = std::move(*started);
    for (const auto& [name, value] : realm->environment()) {
      realm_env.push_back(std::make_unique<testing::ScopedEnv>(name.c_str(), value));
    }
  }
  if (::mount(bin, "/usr/bin", nullptr, MS_BIND, nullptr) != 0) {
    report["skipped"] = "no private mount namespace here to hold the helper";
    return write_report();
  }
  testing::HttpStandInOptions plain;
  plain.plain_http = true;
  auto target = testing::HttpStandIn::start(plain);
  ASSERT_TRUE(target) << target.error();
  testing::ProxyStandInOptions demand;
  demand.ntlm_secret = std::getenv(kChildProxySecret);
  demand.offered_schemes = json::parse(std::getenv(kChildOffer)).get<std::vector<std::string>>();
  demand.one_challenge_field = std::string_view(std::getenv(kChildOneField)) == "1";
  auto proxy = testing::ProxyStandIn::start(demand);
  ASSERT_TRUE(proxy) << proxy.error();
  auto tunnel = open_authenticated_tunnel(fmt::format("http://localhost:{}", (*proxy)->port()),
                                          common::Url::parse((*target)->url("/")).value(), std::nullopt, nullptr);
  report["requests"] = (*proxy)->request_log();
  report["schemes"] = (*proxy)->authorization_log();
  if (!tunnel) {
    report["error"] = tunnel.error().message();
    return write_report();
  }
  constexpr std::string_view kRequest = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  ASSERT_TRUE(tunnel->write_all(kRequest.data(), kRequest.size()));
  std::string answer;
  char buffer[4096];
  for (long got; (got = tunnel->read(buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
  report["answer"] = answer.substr(0, answer.find("\r\n"));
  const auto proved = (*proxy)->authenticated_log();
  report["principal"] = !proved.empty() && proved.back() ? *proved.back() : "";
  write_report();
}

}  // namespace
}  // namespace tarvo::http_client
