// The offline account's desired network settings as the orchestrator reads
// them from a command's environment, and their form in the log line that
// says why setup is needed.

#include "shell-runtime/setup_orchestration/setup_orchestrator.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarvo::shell_runtime
