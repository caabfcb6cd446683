// The provisioning client against the stand-in service: a real program that
// registers itself in a private service table and answers on a real socket
// in a private folder, so these tests run beside each other.

#include "platform/registry/registry.hpp"
#include "platform/services/services.hpp"
#include "shell-runtime/provisioning/provisioning_client.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProvisioningClient : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(base_ / "model");
    fs::create_directories(base_ / "run");
    options_.model_folder = base_ / "model";
    options_.socket_folder = base_ / "run";
    options_.deadline = 3000ms;
    options_.start_grace = 150ms;
  }

  void start_service(const std::string& script, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{TARVO_PROVISIONING_STANDIN, "--model",  (base_ / "model").string(),
                                  "--socket",                 (base_ / "run" / "RuvoZO.ParviSandbox").string(),
                                  "--service",                "ParviSandboxService",
                                  "--script",                 script,
                                  "--record",                 record_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    service_ = std::make_unique<testing::ChildProcess>(args);
    char ready = 0;
    ASSERT_TRUE(service_->read_exact(&ready, 1));
    ASSERT_EQ(ready, 'r');
  }

  tl::expected<bool, RunnerError> provision() {
    return provision_via_service(home_, {{8080}, true}, {{3128}, {1080}}, options_);
  }

  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> found;
    if (!fs::exists(record_)) return found;
    std::istringstream lines(testing::read_file(record_));
    for (std::string line; std::getline(lines, line);) found.push_back(nlohmann::json::parse(line));
    return found;
  }

  testing::TempDir base_;
  fs::path home_ = base_.path();
  fs::path record_ = base_ / "requests.txt";
  ProvisioningOptions options_;
  std::unique_ptr<testing::ChildProcess> service_;
};

TEST_F(ProvisioningClient, NoRegisteredServiceFallsBackExceptForARegisteredCore) {
  EXPECT_EQ(provision(), true);
  options_.registered_core = true;
  auto refused = provision();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), kHelperFallbackRefused);
}

TEST_F(ProvisioningClient, AnswersOfTheServiceDecideTheFallBack) {
  struct Case {
    std::string script;
    std::vector<std::string> extra;
    std::optional<bool> fallback;  // none: an error
    std::string error;
    std::size_t requests;
  } cases[] = {
      {"ok", {}, false, "", 1},
      {"unavailable", {}, true, "", 1},
      {"error:no accounts here", {}, std::nullopt, "no accounts here", 1},
      {"group-changed", {}, false, "", 2},
      {"version2", {}, true, "", 1},
      {"other-kind", {}, std::nullopt, "unexpected sandbox provisioning response message", 1},
      {"close", {}, true, "", 1},
      {"huge", {}, std::nullopt, "wait for sandbox provisioning response: frame too large: 9000000", 1},
      {"ok", {"--foreign"}, std::nullopt,
       "authenticate provisioning pipe server: the provisioning pipe server does not match the running service", 0},
      {"ok", {"--pending-ms", "5000"}, true, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script + (c.extra.empty() ? "" : " " + c.extra.front()));
    fs::remove(record_);
    fs::remove(base_ / "run" / "RuvoZO.ParviSandbox");
    start_service(c.script, c.extra);
    auto outcome = provision();
    if (c.fallback) {
      ASSERT_TRUE(outcome) << outcome.error().full();
      EXPECT_EQ(*outcome, *c.fallback);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().full(), c.error);
    }
    EXPECT_EQ(requests().size(), c.requests);
    service_.reset();
  }
}

TEST_F(ProvisioningClient, TheRequestCarriesTheHomeAndTheNetworkSettingsOnly) {
  start_service("ok");
  ASSERT_EQ(provision(), false);
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dump(), nlohmann::json::parse(R"({"payload":{"listeners":{"http_ports":[3128],"socks_ports":[1080]},
      "parvi_home":")" + fs::canonical(home_).string() + R"(","settings":{"allow_local_binding":true,"proxy_ports":[8080]}},
      "type":"provision_sandbox_request","version":1})").dump());
  const std::string raw = testing::read_file(record_);
  EXPECT_EQ(raw.find("refresh_only"), std::string::npos);
  EXPECT_EQ(raw.rfind("{\"version\":1,\"type\":\"provision_sandbox_request\",\"payload\":{\"parvi_home\":", 0), 0u);
}

TEST_F(ProvisioningClient, AFederatedIdentityNeverAsksTheServiceAndARegisteredCoreSaysSo) {
  start_service("ok");
  {
    testing::ScopedEnv token("RUVOZO_IDENTITY_TOKEN_FILE", "");
    EXPECT_EQ(provision(), true);
    EXPECT_TRUE(requests().empty());
  }
  options_.registered_core = true;
  EXPECT_EQ(provision(), false);
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["payload"]["registered_core"], true);
}

TEST_F(ProvisioningClient, AnAnswerThatNeverComesEndsTheWaitAtTheDeadline) {
  start_service("silent");
  options_.deadline = 200ms;
  EXPECT_EQ(provision(), true);
  options_.registered_core = true;
  auto refused = provision();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), kHelperFallbackRefused);
}

// On the new connection a changed sandbox group asks for, a service that
// stays silent is an error with the wait's own text, not a fall-back.
TEST_F(ProvisioningClient, ASilentServiceAfterAGroupChangeFailsWithTheWaitsText) {
  start_service("group-changed-silent");
  options_.deadline = 1000ms;
  auto waited = provision();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().full(), "wait for sandbox provisioning response: timed out waiting for a complete IPC frame");
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(ProvisioningClient, AStoppedServiceIsCountedWithItsLastStop) {
  platform::ServiceTable table(options_.model_folder);
  ASSERT_TRUE(table.set_status("ParviSandboxService", {platform::kServiceStopped, 0, 1067, 42}));
  platform::Registry registry(options_.model_folder);
  ASSERT_TRUE(registry.set_value(platform::RegistryHive::kLocalMachine,
                                 "SYSTEM\\CurrentControlSet\\Services\\ParviSandboxService", "ParviLastStop",
                                 platform::registry_qword((std::uint64_t{5} << 32) | 0x80070005u)));
  std::vector<std::pair<std::string, MetricAttributes>> recorded;
  options_.counters = [&](std::string_view name, const MetricAttributes& tags) -> tl::expected<void, std::string> {
    recorded.emplace_back(std::string(name), tags);
    return {};
  };
  EXPECT_EQ(provision(), true);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].first, "parvi.windows_sandbox.service_stopped");
  EXPECT_EQ(recorded[0].second, (MetricAttributes{{"last_reported_reason", "startup_failed"},
                                                   {"last_reported_hresult", "0x80070005"},
                                                   {"win32_exit_code", "1067"},
                                                   {"service_exit_code", "42"}}));
}

}  // namespace
}  // namespace tarvo::shell_runtime
