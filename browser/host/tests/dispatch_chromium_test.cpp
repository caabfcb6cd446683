// Requests dispatched to real extension instances: headless Chromium with
// the tests' extension starts the host, and the dispatcher picks the
// instance, qualifies tab ids, merges control answers across instances and
// reports those that did not confirm.

#include "browser/bridge/browser_dispatch.hpp"
#include "browser/bridge/host_client.hpp"
#include "browser/bridge/preferred_browser.hpp"
#include "browser/bridge/readiness_probe.hpp"
#include "browser/host/tests/chromium_fixture.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

namespace tarvo::browser::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::testing::wait_until;

// Drives browser requests through the dispatcher against live host processes, starting with one
// Chromium, then two, then a host that the test launches itself. Each stage leaves state the next
// one relies on: connected instances, the preferred browser, and the protocol the test extension
// reports to a ping. The order of steps within a test therefore matters, and a changed preference
// is put back to auto before later requests. Refusals by the dispatcher are expected as errors,
// while failures of the extension and unready browsers come back as JSON with a code. The last
// test needs no browser and checks the readiness choice as a plain table.
class DispatchToChromium : public ChromiumFixture {
 protected:
  // The test extension's own methods, straight to the dispatcher.
  json ask(std::string_view method, json params) {
    // The method is the extension's own name, such as browser.seen, not an action name as passed
    // to action(). It can therefore reach test-only methods like browser.set_ping.
    auto result = browser_request(session_, method, std::move(params), never_cancelled);
    EXPECT_TRUE(result.has_value()) << result.error().message();
    // A failed request has already been recorded by the expectation above; the null JSON returned
    // here lets the caller's own checks fail too, rather than reading a missing value.
    return result ? *result : json();
  }
};

TEST_F(DispatchToChromium, OneInstanceAnswersWithQualifiedTabsAndChecksAddressesFirst) {
  start("chromium");
  const auto live = connected(1);
  ASSERT_EQ(live.size(), 1u);
  const std::string instance = live.front().instance_id;

  json tabs = action("list_tabs", {{"action", "list_tabs"}, {"provider", "auto"}});
  ASSERT_TRUE(tabs["tabs"].is_array());
  // This has to stop the test when the list is empty, because the first tab's id is taken by index
  // below.
  ASSERT_FALSE(tabs["tabs"].empty());
  for (const auto& tab : tabs["tabs"]) {
    EXPECT_EQ(tab["browser_instance"], instance);
    EXPECT_TRUE(tab["id"].get<std::string>().starts_with(instance + "/")) << tab.dump();
  }
  EXPECT_EQ(tabs["instances"], json::array({{{"browser_instance", instance}}}));
  EXPECT_EQ(tabs["targeted"], 1);

  // A qualified tab id routes back to its instance with the bare id.
  const std::string tab_id = tabs["tabs"][0]["id"];
  // The action close_tab arrives at the extension as tab.close, which this test extension does not
  // know. Its refusal comes back as an ordinary result with error and code, not as a failed call.
  json closed = action("close_tab", {{"tab_id", tab_id}});
  EXPECT_EQ(closed["error"], "unknown browser method tab.close") << "the extension's own failure, as the result";
  EXPECT_EQ(closed["code"], "unknown_method");

  struct Refused {
    std::string action;
    json arguments;
    std::string message;
  };
  const std::vector<Refused> refused = {
      {"navigate", {{"url", "ftp://x"}}, "browser protocol error: navigation URL must use http://, https://, or about:blank"},
      {"open_tab", {{"url", "  "}}, "browser protocol error: navigation URL must use http://, https://, or about:blank"},
      {"download", {{"url", "FTP://x/a.pdf"}}, "browser protocol error: download URL must resolve to HTTP(S)"},
      {"download", {{"url", "C:\\a.pdf"}}, "browser protocol error: download URL is missing or invalid"},
      {"hello", json::array(), "browser protocol error: browser arguments must be an object"},
      {"hello", {{"tab_id", instance + "/1"}, {"browser_instance", "native-1"}},
       "browser protocol error: tab and browser_instance refer to different browsers"},
      {"hello", {{"browser_instance", instance}, {"provider", "edge"}},
       "browser protocol error: The selected tab/instance belongs to a different browser; do not reuse it for this "
       "explicit browser request"},
  };
  for (const auto& each : refused) {
    // Unlike the failed close_tab above, a refusal here is the error side of the result, so there
    // is no JSON answer to inspect.
    auto result = browser_navigate_request(session_, each.action, each.arguments, never_cancelled);
    ASSERT_FALSE(result.has_value()) << each.action << " " << each.arguments.dump();
    EXPECT_EQ(result.error().message(), each.message) << each.arguments.dump();
  }
  json seen = action("hello", {{"action", "hello"}});
  EXPECT_EQ(seen["extension"], "tarvo-test");
  EXPECT_EQ(seen["browser_instance"], instance);
  EXPECT_EQ(seen["browser"], "chrome");
  json methods = ask("browser.seen", json::object());
  // Ten actions were requested so far: list_tabs, close_tab, the seven refused rows and hello. The
  // extension lists three, so none of the seven got through; the order is the order of arrival.
  EXPECT_EQ(methods["methods"], json::array({"browser.list_tabs", "tab.close", "browser.hello"}))
      << "refused actions never reach the extension";

  json failed = action("hello", {{"fail", "asked to fail"}});
  EXPECT_EQ(failed, (json{{"code", "test_failure"}, {"error", "asked to fail"}}));

  json wrong_browser = action("hello", {{"provider", "edge"}});
  EXPECT_EQ(wrong_browser["code"], "browser_not_ready");
  EXPECT_EQ(wrong_browser["requested_browser"], "edge");
  EXPECT_EQ(wrong_browser["requested_instance"], nullptr);
  // The leading blank is kept in the answer: the selector is echoed as it was given, not trimmed
  // to the real instance id.
  json blank_selector = action("hello", {{"browser_instance", " " + instance}});
  EXPECT_EQ(blank_selector["requested_instance"], " " + instance);
  // With edge preferred, a hello that names no browser finds nothing ready although Chromium is
  // connected. The answer still reports requested_browser as null, because the preference is not
  // part of the request. The preference must return to auto, or the selections below that name no
  // browser would look for edge.
  ASSERT_TRUE(set_preferred_browser("edge").has_value());
  json preferred = action("hello", json::object());
  EXPECT_EQ(preferred["code"], "browser_not_ready");
  EXPECT_EQ(preferred["requested_browser"], nullptr);
  ASSERT_TRUE(set_preferred_browser("auto").has_value());

  // A function rather than a fixed time, so each selection below gets its own five seconds instead
  // of sharing what the earlier ones left.
  const auto soon = [] { return std::chrono::steady_clock::now() + 5s; };
  EXPECT_EQ(select_browser_connection(session_, BrowserKind::chrome, soon(), never_cancelled), ConnectionOutcome::Connected);
  EXPECT_EQ(select_browser_connection(session_, std::nullopt, soon(), never_cancelled), ConnectionOutcome::Connected);
  EXPECT_EQ(select_browser_connection(session_, BrowserKind::edge, soon(), never_cancelled), ConnectionOutcome::NoConnection);
  // The changed ping answer stays in force, so the selections that expect Connected have to come
  // before it.
  ask("browser.set_ping", {{"protocol", "1.0"}});
  EXPECT_EQ(select_browser_connection(session_, BrowserKind::chrome, soon(), never_cancelled),
            ConnectionOutcome::ProtocolMismatch);
  // Ping still reports 1.0 here, so an uncancelled call would give ProtocolMismatch as it just
  // did. NoConnection shows that the cancellation was honoured first.
  EXPECT_EQ(select_browser_connection(session_, BrowserKind::chrome, soon(), [] { return true; }),
            ConnectionOutcome::NoConnection);

  // The greeting is still collected although ping now reports another protocol; only the selection
  // above turns the instance down for that.
  const auto hellos = hello_all_browsers(session_);
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0]["browser_instance"], instance);
  EXPECT_EQ(hellos[0]["version"], "1.0.0");

  json stopped = action("stop_session", json::object());
  EXPECT_EQ(stopped["stopped"], true);
  EXPECT_EQ(stopped["instances"][0]["session"], "turn-1") << "the session rides in the params";

  // From here nothing is connected, and the three kinds of request differ: a list is a complete
  // answer of zero out of zero, a stop has no target to confirm it, and an ordinary action finds
  // no browser ready.
  instances_.clear();
  EXPECT_EQ(action("list_tabs", json::object()),
            (json{{"instances", json::array()}, {"tabs", json::array()}, {"targeted", 0}, {"complete", 0}}));
  EXPECT_EQ(action("stop_session", json::object())["code"], "browser_control_no_target");
  EXPECT_EQ(action("hello", json::object())["code"], "browser_not_ready");
}

TEST_F(DispatchToChromium, ControlReachesEveryInstanceAndNeverClaimsAnUnconfirmedStop) {
  start("first");
  auto& second = start("second");
  const auto live = connected(2);
  ASSERT_EQ(live.size(), 2u);

  json tabs = action("list_tabs", json::object());
  // A set, because one instance may own several tabs; what counts is that both ids turn up and no
  // third one.
  std::set<std::string> owners;
  for (const auto& tab : tabs["tabs"]) owners.insert(tab["browser_instance"].get<std::string>());
  EXPECT_EQ(owners, (std::set<std::string>{live[0].instance_id, live[1].instance_id}));
  EXPECT_EQ(tabs["complete"], 2);

  auto hello = browser_navigate_request(session_, "hello", json::object(), never_cancelled);
  ASSERT_FALSE(hello.has_value());
  // The message names both ids in the order connected() returned them, so this check and the two
  // indexed ones after the stop depend on that order being the same.
  EXPECT_EQ(hello.error().message(),
            "browser protocol error: Multiple browser instances are connected; choose browser_instance from "
            "list_tabs/status: " + live[0].instance_id + ", " + live[1].instance_id);
  EXPECT_EQ(action("hello", {{"browser_instance", live[1].instance_id}})["browser_instance"], live[1].instance_id);

  json stopped = action("stop_session", json::object());
  EXPECT_EQ(stopped["stopped"], true);
  EXPECT_EQ(stopped["instances"][0]["browser_instance"], live[0].instance_id);
  EXPECT_EQ(stopped["instances"][1]["browser_instance"], live[1].instance_id);

  // The second Chromium stops answering: its host waits in vain.
  second.pause();
  json incomplete = action("stop_session", json::object());
  // Resumed straight after the answer and ahead of the checks, so that a failing assertion cannot
  // leave the browser paused.
  second.resume();
  EXPECT_EQ(incomplete["code"], "browser_control_incomplete");
  EXPECT_EQ(incomplete["retryable"], false);
  EXPECT_EQ(incomplete["stopped"], false);
  EXPECT_EQ(incomplete["targeted"], 2);
  // Two were asked and one confirmed, which leaves exactly one entry in failures. One confirmation
  // is not enough for stopped to be true.
  EXPECT_EQ(incomplete["complete"], 1);
  ASSERT_EQ(incomplete["failures"].size(), 1u);
  EXPECT_EQ(incomplete["failures"][0]["code"], "timeout");
  // On a JSON object, count tells whether the key is present, so 1 means the instances field is
  // there, not that it holds one instance.
  EXPECT_EQ(incomplete.count("instances"), 1u);
}

TEST_F(DispatchToChromium, AHostNoBrowserStartedIsNeverAskedAndItsSecretNeverRead) {
  // The test process is the parent here, so no browser stands above the host. It gets the same
  // runtime folder as the dispatcher, and its endpoint is therefore found like a real one.
  tarvo::testing::ChildProcess host(
      {TARVO_BROWSER_HOST, kTestExtensionOrigin},
      tarvo::testing::ChildOptions{.environment = tarvo::testing::environment_with(
                                       {{"TARVO_BROWSER_RUNTIME_DIR", runtime_.string()},
                                        {"XDG_RUNTIME_DIR", (dir_ / "run").string()}})});
  std::vector<Endpoint> live;
  ASSERT_TRUE(wait_until([&] { return !(live = list_live_endpoints()).empty(); }));
  ASSERT_FALSE(live.front().browser.has_value());
  // Were the secret read, this folder would fail the request differently.
  const fs::path secret = runtime_ / "connections" / live.front().secret_file;
  fs::remove(secret);
  fs::create_directory(secret);

  EXPECT_EQ(select_browser_connection(session_, BrowserKind::chrome, std::chrono::steady_clock::now() + 5s,
                                      never_cancelled),
            ConnectionOutcome::IdentityUnverified);
  auto hello = browser_navigate_request(session_, "hello", json::object(), never_cancelled);
  ASSERT_FALSE(hello.has_value());
  EXPECT_EQ(hello.error().message(), "browser protocol error: browser identity unverified");
  // The folder goes first, since the host is about to end and removes its own files as it does.
  fs::remove(secret);
  host.close_input();
  EXPECT_TRUE(host.wait().has_value());
}

TEST_F(DispatchToChromium, ReadinessFollowsTheHostsThatAnswer) {
  using Kind = BrowserReadinessKind;
  const auto probe = [](std::optional<BrowserKind> requested, CancelProbe cancelled = never_cancelled) {
    return browser_readiness_probe(requested, std::chrono::steady_clock::now() + 2s, cancelled);
  };
  // Turns a success into an empty optional, so a probe that wrongly succeeds shows up as a
  // mismatch and error() is not called on a value.
  const auto failure = [](const tl::expected<BrowserKind, Kind>& result) {
    return result ? std::optional<Kind>() : std::optional<Kind>(result.error());
  };
  EXPECT_EQ(failure(probe(std::nullopt)), Kind::LaunchNotAuthorized) << "nothing connected";
  EXPECT_EQ(failure(probe(std::nullopt, [] { return true; })), Kind::Cancelled);
  // This deadline has passed by the time the probe looks at it, which is reported differently from
  // having looked and found nothing.
  EXPECT_EQ(failure(browser_readiness_probe(std::nullopt, std::chrono::steady_clock::now(), never_cancelled)),
            Kind::BridgeNotConnected);

  {
    tarvo::testing::ChildProcess plain(
        {TARVO_BROWSER_HOST, kTestExtensionOrigin},
        tarvo::testing::ChildOptions{.environment = tarvo::testing::environment_with(
                                         {{"TARVO_BROWSER_RUNTIME_DIR", runtime_.string()},
                                          {"XDG_RUNTIME_DIR", (dir_ / "run").string()}})});
    ASSERT_TRUE(wait_until([&] { return !list_live_endpoints().empty(); }));
    EXPECT_EQ(failure(probe(std::nullopt)), Kind::IdentityUnverified) << "a host no browser started";
    // The host must be gone before Chromium starts, or connected(1) and the probes below would
    // meet an unverified endpoint as well.
    plain.close_input();
    EXPECT_TRUE(plain.wait().has_value());
  }

  start("chromium");
  connected(1);
  EXPECT_EQ(probe(std::nullopt), BrowserKind::chrome);
  EXPECT_EQ(probe(BrowserKind::chrome), BrowserKind::chrome);
  EXPECT_EQ(failure(probe(BrowserKind::edge)), Kind::LaunchNotAuthorized);
  ASSERT_TRUE(set_preferred_browser("edge").has_value());
  EXPECT_EQ(failure(probe(std::nullopt)), Kind::LaunchNotAuthorized) << "the preference decides what auto means";
  ASSERT_TRUE(set_preferred_browser("auto").has_value());
  ask("browser.set_ping", {{"protocol", "1.0"}});
  EXPECT_EQ(failure(probe(std::nullopt)), Kind::ProtocolMismatch);
}

TEST(ClassifyReadiness, TheRequestOrTheDefaultDecidesElseTheOnlyOne) {
  using enum BrowserKind;
  struct Case {
    std::optional<BrowserKind> requested;
    std::optional<BrowserKind> default_browser;
    std::vector<BrowserKind> connected;
    tl::expected<BrowserKind, BrowserReadinessKind> expected;
  };
  // The first row lets the request win over the default edge. The second has no request, so the
  // default picks one of two. With neither, two connected browsers need a selection, while a
  // single one is taken as it is.
  const std::vector<Case> cases = {
      {chrome, edge, {chrome}, chrome},
      {std::nullopt, edge, {chrome, edge}, edge},
      {std::nullopt, std::nullopt, {chrome, edge}, tl::unexpected(BrowserReadinessKind::SelectionRequired)},
      {std::nullopt, std::nullopt, {edge}, edge},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_readiness(c.requested, c.default_browser, c.connected), c.expected);
}

}  // namespace
}  // namespace tarvo::browser::host
