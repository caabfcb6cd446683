// Cells on real kernels (the pinned Node.js under bubblewrap through the
// stand-in's kernel-host mode), with host requests answered by a small
// table of replies; and a played kernel for a protocol fault.

#include "cua/client/kernel/cell_execution.hpp"

#include "cua/client/kernel/runtime_streams.hpp"
#include "cua/client/tests/standin_fixture.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;
using testing::KernelFolders;

constexpr const char* kEditor = testing::kEditorPath;

// The extra png member gives the tests a marker to search for in what the cell prints.
json editor_state() {
  json state = testing::editor_state();
  state["png"] = "raw bytes";
  return state;
}

// Answers host requests by method and remembers what it was asked.
struct TableHost {
  std::map<std::string, CuaOutcome> replies = {
      {"resolveApp", json{{"id", "gedit"}, {"path", kEditor}}},
      {"getAppState", editor_state()},
      {"click", json(nullptr)},
      {"typeText", json(nullptr)},
  };
  std::vector<std::string> calls;
  std::vector<json> params;
  std::chrono::milliseconds slow_observation{0};

  // The returned function holds a pointer to this table, so the table must outlive it. Requests
  // are recorded before the reply is looked up, so count() includes those answered with an error.
  // A method without an entry fails with "no reply".
  CuaHostCall call() {
    return [this](std::string_view method, json given) -> CuaOutcome {
      calls.emplace_back(method);
      params.push_back(given);
      // A slow host: the time a user takes to decide, or a slow service.
      if (method == "getAppState" && slow_observation.count() > 0) std::this_thread::sleep_for(slow_observation);
      const auto found = replies.find(std::string(method));
      return found == replies.end() ? CuaOutcome(tl::unexpected(std::string("no reply"))) : found->second;
    };
  }
  std::size_t count(std::string_view method) const { return std::count(calls.begin(), calls.end(), method); }
};

// Joins the text outputs, one per line, and skips other kinds such as images, so a test can search
// a cell's printed text without knowing its position.
std::string texts(const json& envelope) {
  std::string all;
  for (const json& output : envelope.value("outputs", json::array())) {
    if (output.value("type", "") == "text") all += output.value("text", "") + "\n";
  }
  return all;
}

class CellExecution : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may use kernel_ without a
  // null check.
  void SetUp() override {
    auto started = start_cua_kernel_host();
    ASSERT_TRUE(started) << started.error();
    kernel_ = std::move(*started);
  }
  tl::expected<json, std::string> run(std::string_view code) {
    return execute_cua_cell(*kernel_, code, cancel_, host_.call());
  }

  // Members are destroyed in reverse order, so the kernel goes before the folders it was started
  // in.
  KernelFolders folders_;
  std::unique_ptr<CuaKernelHost> kernel_;
  std::atomic<bool> cancel_{false};
  TableHost host_;
};

TEST_F(CellExecution, TheDocsLeadOnlyTheFirstCompletedCellAndCellsAreBounded) {
  const std::string docs = *kernel_->docs;
  std::string largest = "nodeRepl.write('big')";
  // Spaces pad the cell to exactly kCuaCellLimit bytes without changing what it does. This size
  // must pass, and one more space must be refused.
  largest.resize(kCuaCellLimit, ' ');
  const auto first = run(largest);
  ASSERT_TRUE(first) << first.error();
  ASSERT_FALSE((*first)["outputs"].empty());
  EXPECT_EQ((*first)["outputs"][0], (json{{"text", docs}, {"type", "text"}}));
  EXPECT_EQ((*first)["host_activity"],
            (json{{"affected_apps", json::array()}, {"attempted_actions", 0}, {"attempted_inputs", 0},
                  {"failed_input_requests", 0}, {"host_calls", 0}, {"observed_apps", json::array()},
                  {"presentation_requests", 0}}));

  EXPECT_EQ(run(largest + " ").error(), "CUA cell exceeds 128 KiB");
  EXPECT_FALSE(kernel_->stopped()) << "a refused cell keeps the kernel";

  const auto second = run("nodeRepl.write('again')");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(texts(*second).find(docs), std::string::npos);
  EXPECT_NE(texts(*second).find("again"), std::string::npos);
}

TEST_F(CellExecution, RequestsNeedAnAuthorisedAppAndAFailedActionAReobservation) {
  // A var binding outlives its cell, so the later cells of this test reuse app. getApp itself asks
  // the host for resolveApp and then for a first getAppState, which is why the app counts as
  // observed.
  const auto acquired = run("var app = await cua.getApp('/usr/bin/gedit'); var st = await app.getState({emit:false});"
                            "nodeRepl.write(JSON.stringify(Object.keys(st)))");
  ASSERT_TRUE(acquired) << acquired.error();
  EXPECT_TRUE(kernel_->authorized_apps.contains(kEditor));
  EXPECT_EQ(texts(*acquired).find("raw bytes"), std::string::npos) << "the cell never sees the screenshot bytes";
  EXPECT_EQ((*acquired)["host_activity"]["observed_apps"], json::array({kEditor}));

  // The host fails the click, which marks the app for a new observation. The first typeText is
  // then refused without reaching the host, and the one after getState goes through. That makes
  // three attempted inputs (click, 'x', 'y') and two failed ones.
  host_.replies["click"] = tl::unexpected(std::string("click failed"));
  const auto refused = run(
      "try { await app.click(3) } catch (e) { nodeRepl.write('click: ' + e.message) }\n"
      "try { await app.typeText('x') } catch (e) { nodeRepl.write('type: ' + e.message) }\n"
      "await app.getState({emit:false}); await app.typeText('y'); nodeRepl.write('typed')");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_NE(texts(*refused).find(std::string("type: ") + std::string(kReobserveFirst)), std::string::npos)
      << texts(*refused);
  EXPECT_NE(texts(*refused).find("typed"), std::string::npos);
  EXPECT_EQ(host_.count("typeText"), 1u) << "only the typeText after the observation reached the host";
  const json& activity = (*refused)["host_activity"];
  EXPECT_EQ(activity["attempted_inputs"], 3);
  EXPECT_EQ(activity["failed_input_requests"], 2);
  EXPECT_TRUE(kernel_->apps_to_reobserve.empty());

  // Takes the authorisation away behind the cell's back: its app object still exists, but the
  // request must be refused on this side. The count is taken first so that an extra host call
  // would show.
  kernel_->authorized_apps.clear();
  const std::size_t observations = host_.count("getAppState");
  const auto unauthorised = run("try { await app.getState() } catch (e) { nodeRepl.write(e.message) }");
  ASSERT_TRUE(unauthorised) << unauthorised.error();
  EXPECT_NE(texts(*unauthorised).find(std::string(kAppNotAuthorized)), std::string::npos);
  EXPECT_EQ(host_.count("getAppState"), observations) << "no host call for an app that is not authorised";
}

TEST_F(CellExecution, HostTimeDoesNotCountAgainstTheCellsLimit) {
  kernel_->time_limit = std::chrono::seconds(1);
  // The single observation made by getApp lasts 1.5 s, longer than the whole 1 s limit, so the
  // cell can finish only if host time is left out of the count.
  host_.slow_observation = std::chrono::milliseconds(1500);
  const auto slow_host = run("var app = await cua.getApp('/usr/bin/gedit'); nodeRepl.write('ok')");
  ASSERT_TRUE(slow_host) << slow_host.error();
  // This loop makes no host call, so all of its 3 s count and the limit ends it after about one.
  // The timeout also clears the authorised apps, and later cells are refused at once.
  const auto busy = run("const t = Date.now(); while (Date.now() - t < 3000) {}");
  EXPECT_EQ(busy.error(), "CUA execution timed out; kernel discarded");
  EXPECT_TRUE(kernel_->stopped());
  EXPECT_TRUE(kernel_->authorized_apps.empty());
  EXPECT_EQ(run("1").error(), "CUA kernel stopped; create a new kernel");
}

TEST_F(CellExecution, ACancelDuringAHostCallEndsTheCellBeforeTheReply) {
  // Without an entry the host call returns "no reply", yet the expected error is the cancellation,
  // which shows that the flag takes precedence over the reply.
  host_.replies.erase("getAppState");
  host_.replies["resolveApp"] = json{{"id", "gedit"}, {"path", kEditor}};
  const CuaHostCall cancelling = [this](std::string_view method, json params) {
    if (method == "getAppState") cancel_.store(true);
    return host_.call()(method, std::move(params));
  };
  const auto ended = execute_cua_cell(*kernel_, "await cua.getApp('/usr/bin/gedit')", cancel_, cancelling);
  EXPECT_EQ(ended.error(), "CUA execution cancelled after host call; delivery may have occurred");
  EXPECT_TRUE(kernel_->stopped());
}

TEST_F(CellExecution, AStopWhileTheCellWaitsOnTheKernelEndsTheCellAndTheKernel) {
  // A limit this long rules out a timeout as the reason the cell ends, so the stop must be what
  // wakes the wait.
  kernel_->time_limit = std::chrono::minutes(10);
  std::atomic<bool> asked{false};
  const CuaHostCall asking = [this, &asked](std::string_view method, json params) {
    asked.store(true);
    return host_.call()(method, std::move(params));
  };
  // The stop comes from another thread, and only after the first host request has been seen, so
  // the cell is known to be running. The thread borrows the local flag and must be joined before
  // the test returns.
  std::thread stopper([this, &asked] {
    if (tarvo::testing::wait_until([&asked] { return asked.load(); })) cancel_.store(true);
  });
  const auto ended = execute_cua_cell(
      *kernel_, "try { await cua.listApps({emit: false}) } catch {}\nawait new Promise((done) => setTimeout(done, 600000))",
      cancel_, asking);
  stopper.join();
  ASSERT_FALSE(ended);
  // The stop lands while the kernel sleeps, just as the host call returns,
  // or while its reply is written to the kernel.
  EXPECT_TRUE(ended.error() == kCancelledKernelDiscarded || ended.error() == kCancelledAfterHostCall ||
              ended.error().starts_with(kCancelledDuringWrite))
      << ended.error();
  EXPECT_TRUE(kernel_->stopped());
}

TEST(CellProtocol, ADoneFrameForAnOlderCellDiscardsTheKernel) {
  KernelFolders folders;
  // The played kernel reports ready and then answers the execute frame with a done frame for id 0,
  // which does not match the cell just sent. A result for another cell must not be taken as this
  // one's.
  folders.home().script({{"kernel",
                          {{"first_line", R"({"type":"ready","docs":"d"})"},
                           {"answers", json::array({R"({"type":"done","id":0,"result":{"outputs":[]}})"})}}}});
  auto kernel = start_cua_kernel_host();
  ASSERT_TRUE(kernel) << kernel.error();
  const std::atomic<bool> cancel{false};
  const auto ended = execute_cua_cell(**kernel, "1", cancel, [](std::string_view, json) -> CuaOutcome { return json(); });
  EXPECT_EQ(ended.error(), "Unexpected CUA protocol message");
  EXPECT_TRUE((*kernel)->stopped());
}

}  // namespace
}  // namespace tarvo::cua_client
