// The provisioning messages as the service and the runner write them, and
// the reader's refusals with their texts.

#include "shell-runtime/provisioning/provisioning_messages.hpp"

#include <gtest/gtest.h>

namespace tarvo::shell_runtime {
namespace {

std::string response(std::string payload) {
  return R"({"version":1,"type":"provision_sandbox_response","payload":)" + payload + "}";
}

std::string request(std::string payload) {
  return R"({"version":1,"type":"provision_sandbox_request","payload":)" + payload + "}";
}

constexpr const char* kSettings = R"("settings":{"proxy_ports":[],"allow_local_binding":false})";
constexpr const char* kListeners = R"("listeners":{"http_ports":[],"socks_ports":[]})";

TEST(ProvisioningMessages, BodiesReadAsTheyShouldOrFailWithTheReadersText) {
  struct Case {
    std::string body;
    std::string error;  // empty: it reads
  } cases[] = {
      {R"({"type":"provision_sandbox_response","payload":{"status":"ok"},"version":1})", ""},
      {response(R"({"status":"ok","extra":[1]})"), ""},
      {response(R"({"status":1})"), ""},
      {response(R"({"status":3})"), "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {response(R"({"status":"OK"})"), "unknown variant `OK`, expected one of `ok`, `unavailable`, `error`"},
      {response(R"({"status":"error"})"), "missing field `message`"},
      {R"({"version":1,"type":"provision_sandbox_response"})", "missing field `payload`"},
      {R"({"type":2,"payload":{"status":"ok"}})", "missing field `version`"},
      {R"({"version":256,"type":2,"payload":{"status":"ok"}})", "invalid value: integer `256`, expected u8"},
      {R"({"version":1,"type":3,"payload":{}})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"version":1,"type":"Provision_sandbox_response","payload":{}})",
       "unknown variant `Provision_sandbox_response`, expected one of `register_installation_request`, "
       "`provision_sandbox_request`, `provision_sandbox_response`"},
      {R"({"version":1,"type":"register_installation_request","payload":{}})", "missing field `parvi_home`"},
      {request(std::string(R"({"parvi_home":"/h",)") + kSettings + "," + kListeners + "}"), ""},
      {request(std::string(R"({"parvi_home":"/h",)") + kSettings + "}"), "missing field `listeners`"},
      {request(std::string(R"({"parvi_home":"/h","x":1,)") + kSettings + "," + kListeners + "}"),
       "unknown field `x`, expected one of `parvi_home`, `registered_core`, `refresh_only`, `settings`, `listeners`"},
      {request(std::string(R"({"parvi_home":"/h","settings":{"proxy_ports":[],"allow_local_binding":false,"x":1},)") +
               kListeners + "}"),
       "unknown field `x`, expected `proxy_ports` or `allow_local_binding`"},
      {request(std::string(R"({"parvi_home":"/h","settings":{"proxy_ports":[65536],"allow_local_binding":false},)") +
               kListeners + "}"),
       "invalid value: integer `65536`, expected u16"},
      {request(std::string(R"({"parvi_home":"/h","settings":[[],false,1],)") + kListeners + "}"),
       "invalid length 3, expected 2 elements in sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto read = deserialize_provisioning_payload(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error().message();
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text(), c.error);
    }
  }
  auto ok = deserialize_provisioning_payload(cases[0].body);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->message, ProvisioningMessage(ProvisionSandboxResponse{{ProvisioningStatus::kOk, {}}}));
}

TEST(ProvisioningMessages, TheRunnersRequestIsCompactAndReadsBack) {
  FramedProvisioningMessage message{1, ProvisionSandboxRequest{{"/home/u", false, false, {{8080, 3128}, true}, {{1}, {}}}}};
  const std::string body = serialize_provisioning_body(message);
  EXPECT_EQ(body,
            R"({"version":1,"type":"provision_sandbox_request","payload":{"parvi_home":"/home/u","settings":)"
            R"({"proxy_ports":[8080,3128],"allow_local_binding":true},"listeners":{"http_ports":[1],"socks_ports":[]}}})");
  EXPECT_EQ(deserialize_provisioning_payload(body), message);
  std::get<ProvisionSandboxRequest>(message.message).payload.registered_core = true;
  EXPECT_NE(serialize_provisioning_body(message).find(R"("parvi_home":"/home/u","registered_core":true,"settings")"),
            std::string::npos);
}

}  // namespace
}  // namespace tarvo::shell_runtime
