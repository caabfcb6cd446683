#include "shell-runtime/launch/proxy_ports.hpp"

#include <gtest/gtest.h>

namespace tarvo::shell_runtime {
namespace {

TEST(LoopbackProxyPort, AcceptsOnlyLoopbackHostsWithAPort) {
  struct Case {
    const char* value;
    std::optional<std::uint16_t> port;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080", 8080},
      {"http://LocalHost:3128/", 3128},
      {"http://user:pa@ss@127.0.0.1:3129", 3129},
      {"  socks5://[::1]:9000  ", 9000},
      {"http://[0:0:0:0:0:0:0:1]:9000", std::nullopt},
      {"http://[::1]", std::nullopt},
      {"127.0.0.1:8080", std::nullopt},
      {"http://127.0.0.1", std::nullopt},
      {"http://127.0.0.1:0", std::nullopt},
      {"http://127.0.0.1:65536", std::nullopt},
      {"http://127.0.0.1:65535", 65535},
      {"http://127.0.0.2:80", std::nullopt},
      {"http://proxy.example:80", std::nullopt},
      {"http://127.0.0.1:+81", 81},
      {"http://127.0.0.1:-81", std::nullopt},
      {"http://127.0.0.1:+", std::nullopt},
      {"http://127.0.0.1:8a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_proxy_port(c.value), c.port) << c.value;
}

TEST(ProxyPortsFromEnv, SortsPortsByKindAndSkipsWhatIsNotAProxyHere) {
  const std::map<std::string, std::string> env = {
      {"HTTP_PROXY", "http://127.0.0.1:3128"}, {"http_proxy", "http://127.0.0.1:3128"},
      {"HTTPS_PROXY", "https://localhost:443"}, {"ALL_PROXY", "SOCKS5H://127.0.0.1:1080"},
      {"all_proxy", "socks4://127.0.0.1:1079"}, {"WS_PROXY", "ws://127.0.0.1:7000"},
      {"wss_proxy", "http://10.0.0.1:8080"},   {"Http_Proxy", "http://127.0.0.1:9999"},
      {"https_proxy", "http://127.0.0.1:80"},
  };
  const auto listeners = collect_proxy_ports_from_env(env);
  EXPECT_EQ(listeners.http_ports, (std::vector<std::uint16_t>{80, 443, 3128}));
  EXPECT_EQ(listeners.socks_ports, (std::vector<std::uint16_t>{1079, 1080}));
}

}  // namespace
}  // namespace tarvo::shell_runtime
