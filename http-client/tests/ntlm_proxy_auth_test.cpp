// NTLM single sign-on at a proxy that offers only NTLM: libcurl runs
// winbind's ntlm_auth helper (played by a stand-in that speaks the helper's
// ntlmssp-client-1 protocol) and exchanges the three NTLM messages with a
// proxy stand-in over two 407 answers; without the helper the refusal names
// it. libcurl runs the helper from /usr/bin, so each case runs in a child of
// its own, in a private user and mount namespace where /usr/bin holds only
// what the case gives it; the machine's /usr/bin is never touched.

#include "http-client/proxy_auth/authenticated_tunnel.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/http_stand_in.hpp"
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

namespace tarvo::http_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kChildBin = "TARVO_TEST_NTLM_BIN";
constexpr const char* kChildReport = "TARVO_TEST_NTLM_REPORT";
constexpr const char* kSecret = "the domain's cached credentials";

// The child's report for a /usr/bin holding the helper stand-in or not.
json run_case(bool with_helper) {
  testing::TempDir dir;
  fs::create_directories(dir / "bin");
  if (with_helper) fs::copy_file(TARVO_NTLM_AUTH_STAND_IN, dir / "bin" / "ntlm_auth");
  testing::ScopedEnv bin(kChildBin, (dir / "bin").string());
  testing::ScopedEnv report(kChildReport, (dir / "report.json").string());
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

TEST(NtlmProxyAuth, ARequestThroughAnNtlmProxySucceedsThroughWinbindsHelper) {
  const json report = run_case(true);
  ASSERT_TRUE(report.is_object()) << "the child wrote no report";
  if (report.contains("skipped")) GTEST_SKIP() << report["skipped"].get<std::string>();
  EXPECT_EQ(report.value("answer", ""), "HTTP/1.1 200 OK") << report;
  EXPECT_EQ(report.value("principal", ""), "EXAMPLE\\alice") << report;
}

TEST(NtlmProxyAuth, WithoutTheHelperTheRefusalNamesIt) {
  const json report = run_case(false);
  ASSERT_TRUE(report.is_object()) << "the child wrote no report";
  if (report.contains("skipped")) GTEST_SKIP() << report["skipped"].get<std::string>();
  EXPECT_EQ(report.value("error", ""), kNtlmHelperMissing) << report;
}

// Runs only inside the children above, in their namespaces.
TEST(NtlmProxyChild, Run) {
  const char* bin = std::getenv(kChildBin);
  if (bin == nullptr) GTEST_SKIP() << "runs as the child of NtlmProxyAuth";
  json report = json::object();
  const auto write_report = [&] { std::ofstream(std::getenv(kChildReport)) << report.dump(); };
  if (::mount(bin, "/usr/bin", nullptr, MS_BIND, nullptr) != 0) {
    report["skipped"] = "no private mount namespace here to hold the helper";
    return write_report();
  }
  testing::HttpStandInOptions plain;
  plain.plain_http = true;
  auto target = testing::HttpStandIn::start(plain);
  ASSERT_TRUE(target) << target.error();
  testing::ProxyStandInOptions demand;
  demand.ntlm_secret = kSecret;
  auto proxy = testing::ProxyStandIn::start(demand);
  ASSERT_TRUE(proxy) << proxy.error();
  auto tunnel = open_authenticated_tunnel(fmt::format("http://localhost:{}", (*proxy)->port()),
                                          common::Url::parse((*target)->url("/")).value(), std::nullopt, nullptr);
  if (!tunnel) {
    report["error"] = tunnel.error().message();
    report["requests"] = (*proxy)->request_log();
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
