// The offline account's desired network settings as the orchestrator reads
// them from a command's environment, and their form in the log line that
// says why setup is needed.

#include "shell-runtime/setup_orchestration/setup_orchestrator.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tarvo::shell_runtime {
namespace {

TEST(DesiredOfflineSettings, TakeLoopbackProxiesAndTheExtraListAscendingOnce) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::uint16_t> ports;
    bool local_binding;
  } cases[] = {
      {"nothing", {}, {}, false},
      {"extra pieces",
       {{"PARVI_WINDOWS_SANDBOX_PROXY_PORTS", " 8080,+3128, 0,-1,70000,abc,,3128"}},
       {3128, 8080},
       false},
      {"proxies and extra",
       {{"HTTP_PROXY", "http://127.0.0.1:3128"}, {"https_proxy", "http://localhost:9000/"},
        {"ALL_PROXY", "socks5://10.0.0.1:1080"}, {"PARVI_WINDOWS_SANDBOX_PROXY_PORTS", "9000"}},
       {3128, 9000},
       false},
      {"names are exact", {{"Http_Proxy", "http://127.0.0.1:3128"}}, {}, false},
      {"binding 1", {{"PARVI_NETWORK_ALLOW_LOCAL_BINDING", "1"}}, {}, true},
      {"binding true", {{"PARVI_NETWORK_ALLOW_LOCAL_BINDING", "true"}}, {}, false},
      {"binding blank 1", {{"PARVI_NETWORK_ALLOW_LOCAL_BINDING", " 1"}}, {}, false},
  };
  for (const auto& c : cases) {
    const auto settings = desired_offline_settings(c.env);
    EXPECT_EQ(settings.proxy_ports, c.ports) << c.name;
    EXPECT_EQ(settings.allow_local_binding, c.local_binding) << c.name;
  }
  EXPECT_EQ(port_list_text({}), "[]");
  EXPECT_EQ(port_list_text({3128, 8080}), "[3128, 8080]");
}

// The sandbox service answered, yet the setup is still missing: with a
// registered Core, which only that service may set up, the run is refused
// with the registered Core's text; otherwise with the elevated setup's.
TEST(SetupAfterTheService, AMissingSetupIsRefusedByTheRoadThatSetsItUp) {
  for (const bool registered_core : {true, false}) {
    SCOPED_TRACE(registered_core);
    const tarvo::testing::TempDir base;
    std::filesystem::create_directories(base / "model");
    std::filesystem::create_directories(base / "run");
    std::filesystem::create_directories(base / "home");
    tarvo::testing::ChildProcess service({TARVO_PROVISIONING_STANDIN, "--model", (base / "model").string(), "--socket",
                                          (base / "run" / "RuvoZO.ParviSandbox").string(), "--service",
                                          "ParviSandboxService", "--script", "ok", "--record",
                                          (base / "requests.txt").string()});
    char ready = 0;
    ASSERT_TRUE(service.read_exact(&ready, 1));
    ASSERT_EQ(ready, 'r');
    ProvisioningOptions options;
    options.model_folder = base / "model";
    options.socket_folder = base / "run";
    options.deadline = std::chrono::milliseconds(3000);
    options.start_grace = std::chrono::milliseconds(150);
    options.registered_core = registered_core;
    const WindowsSandboxPolicy policy;
    const std::map<std::string, std::string> env;
    const OrchestratorRequest request{.policy = policy,
                                      .command_cwd = base.path(),
                                      .env = env,
                                      .parvi_home = base / "home",
                                      .places = {.runner = std::nullopt, .provisioning = options}};
    const auto outcome = run_setup_orchestrator(request, false);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().full(),
              registered_core ? std::string(kRegisteredCoreNeedsService)
                              : "Shell sandbox setup is missing or out of date; rerun the sandbox setup with elevation");
  }
}

}  // namespace
}  // namespace tarvo::shell_runtime
