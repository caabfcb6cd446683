/*
 * Checks the browser preflight of a chat turn: how it calls the probe, which stage it writes to
 * the timing log, and whether a failed probe ends the turn or lets it go on without a browser. The
 * fixture runs each preflight inside a timing log of its own, finishes that log, and returns the
 * outcome together with the start and end events read back from disk. Some cases use a scripted
 * probe; the ones about a missing connection use the real probe with a runtime directory where no
 * host runs.
 */
#include "assistant/chat/browser/browser_startup.hpp"

#include "documents/tests/timing/manual_timing_clock.hpp"
#include "tests/support/temp_dir.hpp"

#include "common/config_env.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <vector>

namespace tarvo::assistant {
namespace {

using browser::BrowserInstanceState;
using browser::BrowserReadinessKind;
using nlohmann::json;
using ProbeAnswer = tl::expected<BrowserInstanceState, BrowserReadinessKind>;

// Arguments of one probe call. The cancellation is not kept, as no test looks at it.
struct ProbeCall {
  BrowserProvider provider;
  bool launch_authorized;
  std::chrono::steady_clock::time_point deadline;
};

// Plays the bridge's probe: records each call and gives `answer`.
struct ScriptedProbe {
  // Either the state of a ready browser or the kind of failure; repeated calls get the same value.
  ProbeAnswer answer;
  std::vector<ProbeCall> calls{};

  // The callable points back at this object, so the ScriptedProbe must outlive it and stay where
  // it is while a preflight runs.
  BrowserReadinessProbe probe() {
    return [this](BrowserProvider provider, bool launch, std::chrono::steady_clock::time_point deadline,
                  const ChatCancellation&) {
      calls.push_back({provider, launch, deadline});
      return answer;
    };
  }
};

// What a preflight gave, with the "browser.preflight" stage it wrote.
struct Observed {
  tl::expected<BrowserPreflight, ChatError> result;
  std::vector<json> starts;
  std::vector<json> ends;
};

class BrowserPreflightTest : public ::testing::Test {
 protected:
  // Works in two steps: the preflight runs while the log is current, then the log is finished and
  // its event file is read. The order matters because the events come from disk.
  Observed run(const ChatCapabilityRoute& route, const ChatCancellation& turn, const BrowserReadinessProbe& probe) {
    documents::testing::DiagnosticsCapture diagnostics;
    // Counting up gives each run its own turn number, 1 for the first, so a test can run several
    // preflights against the same logs directory.
    auto handle =
        documents::task_timing_open(dir_ / "logs", "chat", ++turns_, "gpt-test", {nullptr, documents::kHeartbeatPeriod, diagnostics.sink()});
    // Declared out here because the timing scope must end before the log is finished, while the
    // result is still needed afterwards.
    std::optional<tl::expected<BrowserPreflight, ChatError>> result;
    {
      auto scope = documents::task_timing_set_current(handle.log());
      result = browser_preflight(route, turn, probe);
    }
    handle.finish("ok");
    const auto folder = documents::task_timing_folder(*handle.log());
    EXPECT_TRUE(folder);
    const auto events = documents::testing::read_events(*folder / documents::kEventsFileName);
    return {std::move(*result), documents::testing::events_named(events, "stage.start"),
            documents::testing::events_named(events, "stage.end")};
  }

  tarvo::testing::TempDir dir_;
  int turns_ = 0;
};

// An empty provider means that the route named no browser. That is not the same as kAuto: in the
// table further down a failure under kAuto ends the turn, while an empty provider lets it go on.
ChatCapabilityRoute route_with(std::optional<BrowserProvider> provider, bool authoring) {
  ChatCapabilityRoute route;
  route.browser_provider = provider;
  route.artifact_authoring = authoring;
  return route;
}

TEST_F(BrowserPreflightTest, WithoutAConnectedBrowserATurnGoesOnWithoutTheBrowserUnlessItNamedOne) {
  // The bridge's own probe, with no browser host running.
  common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_RUNTIME_DIR", (dir_ / "runtime").string()}});
  const Observed automatic = run(route_with(std::nullopt, false), ChatCancellation(), browser_readiness_probe);
  ASSERT_TRUE(automatic.result) << automatic.result.error().detail();
  EXPECT_FALSE(automatic.result->ready());
  ASSERT_EQ(automatic.starts.size(), 1u);
  EXPECT_EQ(automatic.starts[0]["data"]["stage"], "browser.preflight");
  // The exact text can be compared because nlohmann's json sorts object keys, so launch_authorized
  // comes before provider whatever the order of insertion.
  EXPECT_EQ(automatic.starts[0]["data"]["metadata"].dump(), R"({"launch_authorized":false,"provider":"auto"})");
  ASSERT_EQ(automatic.ends.size(), 1u);
  EXPECT_EQ(automatic.ends[0]["data"]["outcome"], "blocked");
  // With launching not allowed, the real probe ends in this code and not in
  // browser_extension_missing. The table in the next test pairs it with LaunchNotAuthorized.
  EXPECT_EQ(automatic.ends[0]["data"]["metadata"].dump(), R"({"code":"browser_connection_required"})");

  const json notice = browser_extension_missing_block();
  EXPECT_EQ(notice.dump(), json({{"content", kBrowserExtensionMissingNotice}, {"role", "developer"}}).dump());
  EXPECT_TRUE(notice["content"].get<std::string>().starts_with(
      "The Tarvo browser extension (Chromium, Chrome or Edge) is not connected."));

  // The same missing connection, but now the route names Edge, so the failure comes back as an
  // error that carries the probe's kind.
  const Observed edge = run(route_with(BrowserProvider::kEdge, false), ChatCancellation(), browser_readiness_probe);
  ASSERT_FALSE(edge.result);
  ASSERT_TRUE(edge.result.error().is<ChatError::BrowserReadiness>()) << edge.result.error().detail();
  EXPECT_EQ(edge.result.error().get_if<ChatError::BrowserReadiness>()->kind, BrowserReadinessKind::LaunchNotAuthorized);
  ASSERT_EQ(edge.starts.size(), 1u);
  EXPECT_EQ(edge.starts[0]["data"]["metadata"]["provider"], "edge");
  ASSERT_EQ(edge.ends.size(), 1u);
  EXPECT_EQ(edge.ends[0]["data"]["outcome"], "blocked");
  common::ConfigEnv::instance().reset_for_tests({});
}

TEST_F(BrowserPreflightTest, EachFailureIsRecordedWithItsCodeAndFailsOnlyANamedNonAuthoringRoute) {
  struct Case {
    std::optional<BrowserProvider> provider;
    bool authoring;
    BrowserReadinessKind kind;
    std::string_view code;
    // True just where a provider is named and authoring is off. Edge with ExtensionMissing, for
    // example, fails the turn without authoring and lets it go on with authoring.
    bool fails_turn;
  };
  const Case cases[] = {
      {std::nullopt, false, BrowserReadinessKind::ExtensionMissing, "browser_extension_missing", false},
      {BrowserProvider::kEdge, false, BrowserReadinessKind::ExtensionMissing, "browser_extension_missing", true},
      {BrowserProvider::kEdge, true, BrowserReadinessKind::ExtensionMissing, "browser_extension_missing", false},
      {BrowserProvider::kAuto, false, BrowserReadinessKind::BrowserMissing, "browser_not_installed", true},
      {BrowserProvider::kChrome, false, BrowserReadinessKind::LaunchNotAuthorized, "browser_connection_required", true},
      {std::nullopt, true, BrowserReadinessKind::InvalidSelection, "browser_selection_required", false},
      {BrowserProvider::kChrome, true, BrowserReadinessKind::ProtocolMismatch, "browser_protocol_mismatch", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("code {} named {} authoring {}", c.code, c.provider.has_value(), c.authoring));
    // A fresh probe for each row, so that the call count below belongs to this row alone.
    ScriptedProbe probe{tl::unexpected(c.kind)};
    const Observed seen = run(route_with(c.provider, c.authoring), ChatCancellation(), probe.probe());
    ASSERT_EQ(probe.calls.size(), 1u);
    // A route without a provider reaches the probe as kAuto, so the probe cannot tell the two
    // apart; the preflight itself does when it decides whether the turn fails.
    EXPECT_EQ(probe.calls[0].provider, c.provider.value_or(BrowserProvider::kAuto));
    EXPECT_FALSE(probe.calls[0].launch_authorized);
    ASSERT_EQ(seen.ends.size(), 1u);
    // The stage reads blocked even in the rows where the turn goes on, so the log shows the
    // failure in both cases.
    EXPECT_EQ(seen.ends[0]["data"]["outcome"], "blocked");
    EXPECT_EQ(seen.ends[0]["data"]["metadata"], json({{"code", c.code}}));
    if (c.fails_turn) {
      ASSERT_FALSE(seen.result);
      ASSERT_TRUE(seen.result.error().is<ChatError::BrowserReadiness>()) << seen.result.error().detail();
      EXPECT_EQ(seen.result.error().get_if<ChatError::BrowserReadiness>()->kind, c.kind);
    } else {
      ASSERT_TRUE(seen.result) << seen.result.error().detail();
      EXPECT_FALSE(seen.result->ready());
    }
  }
}

TEST_F(BrowserPreflightTest, AReadyBrowserIsHandedOnWithinTheDeadline) {
  ScriptedProbe probe{BrowserInstanceState::Edge};
  // The preflight reads the clock somewhere between these two readings, so its deadline must lie
  // between before plus the limit and after plus the limit, however slowly the test runs.
  const auto before = std::chrono::steady_clock::now();
  const Observed seen = run(route_with(BrowserProvider::kEdge, false), ChatCancellation(), probe.probe());
  const auto after = std::chrono::steady_clock::now();
  ASSERT_TRUE(seen.result) << seen.result.error().detail();
  ASSERT_TRUE(seen.result->ready());
  EXPECT_EQ(seen.result->instance_state, BrowserInstanceState::Edge);
  ASSERT_EQ(probe.calls.size(), 1u);
  EXPECT_GE(probe.calls[0].deadline, before + kBrowserPreflightDeadline);
  EXPECT_LE(probe.calls[0].deadline, after + kBrowserPreflightDeadline);
  ASSERT_EQ(seen.ends.size(), 1u);
  EXPECT_EQ(seen.ends[0]["data"]["outcome"], "ok");
}

TEST_F(BrowserPreflightTest, AStoppedTurnIsCancelled) {
  ChatCancellation stopped;
  chat_cancellation_request(stopped);
  ScriptedProbe unused{BrowserInstanceState::Chrome};
  // The scripted answer is a ready Chrome, so a Cancelled result can come only from the turn's own
  // stop, seen before a stage is opened or the probe is called.
  const Observed before = run(route_with(BrowserProvider::kChrome, false), stopped, unused.probe());
  ASSERT_FALSE(before.result);
  EXPECT_TRUE(before.result.error().is<ChatError::Cancelled>());
  EXPECT_TRUE(unused.calls.empty()) << "no probe for a turn already stopped";
  EXPECT_TRUE(before.starts.empty());
  // The probe of this build notices the stop too.
  EXPECT_EQ(browser_readiness_probe(BrowserProvider::kAuto, false, std::chrono::steady_clock::now(), stopped),
            ProbeAnswer(tl::unexpected(BrowserReadinessKind::Cancelled)));

  // Stopped while the probe runs: the stage is left open and ends interrupted.
  ScriptedProbe interrupted{tl::unexpected(BrowserReadinessKind::Cancelled)};
  // The turn's own cancellation is not requested here; the probe's Cancelled kind is enough. The
  // route names no browser and has authoring on, which lets other failures pass, yet a
  // cancellation still ends the turn.
  const Observed during = run(route_with(std::nullopt, true), ChatCancellation(), interrupted.probe());
  ASSERT_FALSE(during.result);
  EXPECT_TRUE(during.result.error().is<ChatError::Cancelled>());
  ASSERT_EQ(during.ends.size(), 1u);
  EXPECT_EQ(during.ends[0]["data"]["outcome"], "interrupted");
}

}  // namespace
}  // namespace tarvo::assistant
