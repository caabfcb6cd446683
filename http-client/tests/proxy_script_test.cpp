// Proxy auto-configuration through libproxy's script runner: a script
// served on loopback that sends one origin through a local proxy and the
// rest direct, scripts that cannot be fetched or run, and what decides then.

#include "http-client/handle/http_client.hpp"
#include "http-client/proxy/outbound_proxy.hpp"
#include "http-client/proxy/proxy_script.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/proxy_stand_in.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

namespace tarvo::http_client {
namespace {

using testing::HttpStandIn;
using testing::StandInAnswer;

// A file that cannot be opened reads as an empty string, so a wrong path shows up only where the
// contents are used.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each URL scheme becomes a list keyword (http gives PROXY, socks5 gives SOCKS), and a trailing
// slash is cut. When no word is usable the result is nullopt rather than DIRECT, so that a later
// rule can still decide.
TEST(ProxyScriptAnswers, LibproxyListsKeepTheirOrderInTheListForm) {
  struct Case {
    const char* answer;
    std::optional<std::string> list;
  };
  for (const Case& c : std::vector<Case>{
           {"direct://", "DIRECT"},
           {"http://127.0.0.1:3128 direct://", "PROXY 127.0.0.1:3128;DIRECT"},
           {"socks5://s:1080 http://p:8080", "SOCKS s:1080;PROXY p:8080"},
           {"https://secure:443/", "HTTPS secure:443"},
           {"", std::nullopt},
           {"nonsense ftp://f:21", std::nullopt},
       }) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(proxy_list_from_libproxy(c.answer), c.list);
  }
}

// Two origins on loopback, a proxy, and a script that sends the first
// origin's port through the proxy and everything else direct.
class ProxyScript : public ::testing::Test {
 protected:
  void SetUp() override {
    through_ = HttpStandIn::start().value();
    direct_ = HttpStandIn::start().value();
    proxy_ = testing::ProxyStandIn::start().value();
    testing::HttpStandInOptions plain;
    plain.plain_http = true;
    scripts_ = HttpStandIn::start(plain).value();
    // The ports are written into the script text, so the origin and the proxy must be running
    // before this line. The slash after the port keeps one port from matching as the beginning of
    // a longer one: ":5000/" is not found in ":50001/". Doubled braces are fmt's escape for single
    // ones.
    scripts_->set_answer("/proxy.pac",
                         {200, fmt::format("function FindProxyForURL(url, host) {{\n"
                                           "  if (url.indexOf(\":{}/\") >= 0) return \"PROXY 127.0.0.1:{}; DIRECT\";\n"
                                           "  return \"DIRECT\";\n"
                                           "}}\n",
                                           through_->port(), proxy_->port()),
                          {{"Content-Type", "application/x-ns-proxy-autoconfig"}}});
    // This script arrives but does not parse, while the next cannot even be fetched; both failures
    // have to end the same way.
    scripts_->set_answer("/broken.pac", {200, "function FindProxyForURL(url, host) { return (", {}});
    scripts_->set_answer("/missing.pac", {404, "", {}});
  }

  // The cache and the settings reader are replaced before the client is first used, so neither the
  // desktop of the machine running the tests nor an earlier answer can pick the route.
  HttpClient client(std::string script_url, std::optional<std::string> manual = std::nullopt) const {
    HttpClientFactory factory;
    factory.outbound_proxy_policy = OutboundProxyPolicy::RespectSystemProxy;
    auto roots = parse_extra_root_certificate(read_file(through_->ca_file()) + read_file(direct_->ca_file())).value();
    HttpClient routed = build_routed_http_client({}, factory, RouteClass::Other, std::move(roots), std::nullopt);
    routed.pool()->proxy_cache = std::make_shared<SystemProxyCache>([] { return std::chrono::steady_clock::now(); });
    // Captured by value, because the pool keeps calling this reader after the function's
    // parameters are gone.
    routed.pool()->read_proxy_settings = [script_url = std::move(script_url), manual = std::move(manual)] {
      platform::DesktopProxySettings settings;
      settings.auto_config_url = script_url;
      settings.proxy = manual;
      return tl::expected<platform::DesktopProxySettings, platform::DesktopProxyFailure>(settings);
    };
    return routed;
  }

  std::unique_ptr<HttpStandIn> through_;
  std::unique_ptr<HttpStandIn> direct_;
  std::unique_ptr<testing::ProxyStandIn> proxy_;
  std::unique_ptr<HttpStandIn> scripts_;
};

TEST_F(ProxyScript, TheScriptSendsOneOriginThroughTheProxyAndTheRestDirect) {
  const HttpClient routed = client(scripts_->url("/proxy.pac"));
  // Both origins are called localhost and differ in port alone, so an answer remembered by host
  // name would send the second request through the proxy too.
  for (const auto* stand_in : {through_.get(), direct_.get()}) {
    Request request;
    request.url = stand_in->url("/hello");
    auto response = routed.send(std::move(request));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 200);
  }
  // A single CONNECT shows that only the first origin was tunnelled; the counts below show that
  // both requests arrived.
  EXPECT_EQ(proxy_->request_log(), std::vector<std::string>{fmt::format("CONNECT localhost:{} HTTP/1.1", through_->port())});
  EXPECT_EQ(through_->request_count(), 1u);
  EXPECT_EQ(direct_->request_count(), 1u);
}

TEST_F(ProxyScript, AScriptThatCannotBeFetchedOrRunLeavesTheDecisionToTheNextRule) {
  const std::string target = through_->url("/");
  for (const char* path : {"/broken.pac", "/missing.pac"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(evaluate_proxy_script(scripts_->url(path), target, "https"), SystemProxyAnswer(UnavailableAnswer{}));

    SystemProxyCache cache([] { return std::chrono::steady_clock::now(); });
    const DesktopProxyReader manual = [&] {
      platform::DesktopProxySettings settings;
      settings.auto_config_url = scripts_->url(path);
      // Nothing connects to manual.test: resolve_system_proxy only chooses the route.
      settings.proxy = "https=manual.test:8443";
      return tl::expected<platform::DesktopProxySettings, platform::DesktopProxyFailure>(settings);
    };
    EXPECT_EQ(resolve_system_proxy(OutboundProxyPolicy::RespectSystemProxy, target, cache, manual),
              ProxySelection(UseProxy{"http://manual.test:8443", std::nullopt}))
        << "the manual list decides after a script that gave nothing";

    testing::ScopedEnv https("HTTPS_PROXY", "http://env:8");
    // A second cache is needed because the first already holds the manual proxy for this target
    // and would return it without calling script_only.
    SystemProxyCache other([] { return std::chrono::steady_clock::now(); });
    const DesktopProxyReader script_only = [&] {
      platform::DesktopProxySettings settings;
      settings.auto_config_url = scripts_->url(path);
      return tl::expected<platform::DesktopProxySettings, platform::DesktopProxyFailure>(settings);
    };
    EXPECT_EQ(resolve_system_proxy(OutboundProxyPolicy::RespectSystemProxy, target, other, script_only),
              ProxySelection(UseProxy{"http://env:8", std::nullopt}))
        << "without a manual list the variables decide";
  }
}

TEST_F(ProxyScript, TheScriptsAnswerIsTakenAsItStands) {
  const std::string script = scripts_->url("/proxy.pac");
  // The script returns "PROXY ...; DIRECT" here, and its first entry becomes the answer. DIRECT on
  // its own is a decision too, so it must stay distinct from UnavailableAnswer, which passes the
  // choice on.
  EXPECT_EQ(evaluate_proxy_script(script, through_->url("/x"), "https"),
            SystemProxyAnswer(ProxyAnswer{fmt::format("http://127.0.0.1:{}", proxy_->port())}));
  EXPECT_EQ(evaluate_proxy_script(script, direct_->url("/x"), "https"), SystemProxyAnswer(DirectAnswer{}));
  // The last argument names the program to run in place of the default runner.
  EXPECT_EQ(evaluate_proxy_script(script, through_->url("/x"), "https", "/nonexistent/proxy"),
            SystemProxyAnswer(UnavailableAnswer{}))
      << "a runner that cannot start gives no answer";
}

// libproxy's runner now and then dies of a signal on its way out; the run
// is started again, at most three times in all, and only for a signal.
TEST_F(ProxyScript, ARunnerThatDiesOfASignalIsRunAgainAndOneThatFailsIsNot) {
  struct Case {
    const char* what;
    const char* body;  // what run number $n does
    SystemProxyAnswer answer;
    int runs;
  };
  const Case cases[] = {
      {"killed once, then answers", "[ $n -ge 2 ] || kill -SEGV $$; echo direct://", DirectAnswer{}, 2},
      {"killed twice, then answers", "[ $n -ge 3 ] || kill -ABRT $$; echo direct://", DirectAnswer{}, 3},
      {"killed every time", "kill -SEGV $$", UnavailableAnswer{}, 3},
      {"exits with an error", "echo direct://; exit 1", UnavailableAnswer{}, 1},
  };
  for (const auto& c : cases) {
    // A new folder for each case starts its run count from nothing.
    testing::TempDir folder;
    const auto runner = folder.path() / "proxy";
    const auto count = folder.path() / "runs";
    {
      // The enclosing block closes the stream before the script is run: that flushes the text, and
      // Linux refuses to execute a file that is still open for writing.
      std::ofstream out(runner);
      // Streaming a filesystem path puts it in double quotes, which also serves the shell. On the
      // first run the count file is missing, so cat fails, echo supplies 0 and n becomes 1. The
      // count is saved before the body, so runs that are killed are counted as well.
      out << "#!/bin/sh\nn=$(( $(cat " << count << " 2>/dev/null || echo 0) + 1 ))\necho $n > " << count << "\n"
          << c.body << "\n";
    }
    // A file made by ofstream has no execute permission.
    std::filesystem::permissions(runner, std::filesystem::perms::owner_all);
    EXPECT_EQ(evaluate_proxy_script(scripts_->url("/proxy.pac"), direct_->url("/x"), "https", runner), c.answer)
        << c.what;
    EXPECT_EQ(read_file(count), std::to_string(c.runs) + "\n") << c.what;
  }
}

}  // namespace
}  // namespace tarvo::http_client
