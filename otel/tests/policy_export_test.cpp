// Exports under the application network policy: refusals before anything
// is sent, a permission revoked in the middle of an export, the answer
// bound, and the requests of the application's own client on its runtime.

#include "otel/export/metrics_exporter.hpp"
#include "otel/export/policy_checked_exporter.hpp"
#include "otel/tests/otel_test_support.hpp"
#include "otel/transport/http_transport.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/otlp_collector.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tarvo::otel {
namespace {

using http_client::NetworkPolicy;

// Sends metrics batches to local HTTP and gRPC collectors while a network policy refuses them,
// lets them through or is revoked in mid-export, then checks the error text and what the
// collectors saw. A test takes a selection from Collectors, has metrics_exporter build it, and
// uses the result as it is or puts its inner exporter into a PolicyCheckedExporter. Error texts
// are compared whole, so a new wording in the exporters has to be repeated here.
constexpr std::string_view kDisabled = "this SDK transport is disabled by application network restrictions";
constexpr std::string_view kRevoked = "application network permission was revoked";

struct Collectors {
  std::unique_ptr<testing::HttpStandIn> http = testing::HttpStandIn::start().value();
  std::unique_ptr<testing::GrpcCollector> grpc = testing::GrpcCollector::start().value();

  OtlpHttp http_selection() const {
    return OtlpHttp{http->url("/v1/metrics"), {}, OtelHttpProtocol::Binary, OtelTlsConfig{http->ca_file(), {}, {}}};
  }
  OtlpGrpc grpc_selection() const {
    return OtlpGrpc{grpc->endpoint(), {}, OtelTlsConfig{grpc->tls_files().ca_file, {}, {}}};
  }
};

MetricsExporter metrics_exporter(const OtelExporter& selection, const NetworkPolicy& policy) {
  http_client::HttpClientFactory factory;
  // A policy given here reaches the client that the factory makes. With an empty NetworkPolicy, a
  // revocation or refusal can come just from a wrapper that a test adds later.
  factory.network_policy = policy;
  auto runtime = test::multi_thread_runtime();
  auto built = test::on_runtime(runtime, [&] { return build_metrics_exporter(selection, Temporality::Delta, factory); });
  EXPECT_TRUE(built) << built.error().message();
  return std::move(*built);
}

TEST(PolicyCheckedExport, RefusalsSendNothing) {
  Collectors collectors;
  NetworkPolicy listed;
  // The list names the very URL that the HTTP selection posts to, and the export is refused all
  // the same: any list of permitted URLs turns the whole transport off, as the restriction to
  // localhost does.
  listed.permitted_urls = std::make_shared<const std::set<std::string>>(
      std::set<std::string>{collectors.http->url("/v1/metrics")});
  struct Case {
    NetworkPolicy policy;
    std::string_view expected;
  };
  const Case cases[] = {
      {listed, kDisabled},
      {test::managed_policy(http_client::Restricted{{"localhost"}}), kDisabled},
      {test::managed_policy(http_client::Unavailable{}), "application network policy is unavailable"},
  };
  const auto batch = test::fixed_metrics_batch();
  for (const auto& c : cases) {
    for (const OtelExporter& selection : {OtelExporter(collectors.http_selection()), OtelExporter(collectors.grpc_selection())}) {
      // The exporter is built without the policy's client so that only the wrapper decides.
      auto inner = metrics_exporter(selection, NetworkPolicy{});
      PolicyCheckedExporter checked(c.policy, inner.exporter.inner());
      auto result = checked.export_request(batch);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text, c.expected);
    }
  }
  // Counted after the loop, so a single request from any of the six exports, three policies on two
  // transports, fails the test.
  EXPECT_EQ(collectors.http->request_count(), 0u);
  EXPECT_TRUE(collectors.grpc->exports().empty());
}

TEST(PolicyCheckedExport, AnOpenManagedPolicyLetsEveryTransportThrough) {
  Collectors collectors;
  const auto policy = test::managed_policy(http_client::Unrestricted{});
  const auto batch = test::fixed_metrics_batch();
  for (const OtelExporter& selection : {OtelExporter(collectors.http_selection()), OtelExporter(collectors.grpc_selection())}) {
    auto built = metrics_exporter(selection, policy);
    auto result = built.exporter.export_request(batch);
    // The text after the macro is evaluated only when the expectation fails, so error() is not
    // called on a success.
    EXPECT_TRUE(result) << result.error().text;
  }
  EXPECT_EQ(collectors.http->request_count(), 1u);
  EXPECT_EQ(collectors.grpc->exports().size(), 1u);
}

TEST(PolicyCheckedExport, RevokedMidExportAbortsTheRequest) {
  enum class Transport { ApplicationClient, BlockingClient, Grpc };
  const auto batch = test::fixed_metrics_batch();
  for (auto transport : {Transport::ApplicationClient, Transport::BlockingClient, Transport::Grpc}) {
    Collectors collectors;
    // The hold has to be in place before the export starts, or the answer could arrive before the
    // permission is revoked.
    collectors.http->hold("/v1/metrics");
    collectors.grpc->hold();
    const bool grpc = transport == Transport::Grpc;
    const OtelExporter selection = grpc ? OtelExporter(collectors.grpc_selection()) : collectors.http_selection();
    const auto policy = test::managed_policy(http_client::Unrestricted{});
    // The ApplicationClient round gives the policy to the factory as well; the other two build
    // with an empty policy, so the revocation reaches them through the wrapper alone.
    auto built = metrics_exporter(selection, transport == Transport::ApplicationClient ? policy : NetworkPolicy{});
    PolicyCheckedExporter checked(policy, built.exporter.inner());
    // The export blocks on the held answer, hence its own thread. Revoking waits until the
    // collector has the request: revoked any earlier, the export could be refused before sending,
    // which is another case.
    auto exported = std::async(std::launch::async, [&] { return checked.export_request(batch); });
    ASSERT_TRUE(grpc ? collectors.grpc->wait_until_held() : collectors.http->wait_until_held());
    EXPECT_GE(test::revoke_all(policy), 1u);
    auto result = exported.get();
    ASSERT_FALSE(result) << static_cast<int>(transport);
    EXPECT_EQ(result.error().text, kRevoked) << static_cast<int>(transport);
    // Given up while the collector still holds the request unanswered.
    EXPECT_EQ(grpc ? collectors.grpc->exports().size() : collectors.http->held_now(), 1u);
    // Released only after the held count has been read; the collector that this round did not use
    // is released too.
    collectors.http->release_held();
    collectors.grpc->release_held();
  }
}

TEST(PolicyCheckedExport, AnAnswerPastFourMebibytesFailsTheExport) {
  Collectors collectors;
  // 5u << 20 is 5242880 bytes, one mebibyte past the bound. The small answer, 4u << 20 or 4194304
  // bytes, is exactly the bound and must pass, so the limit is inclusive.
  collectors.http->set_answer("/v1/metrics", {200, std::string(5u << 20, 'x'), {}});
  collectors.http->set_answer("/v1/small", {200, std::string(4u << 20, 'x'), {}});
  const auto batch = test::fixed_metrics_batch();
  // Run with an empty policy and with a managed one, since the bound has to hold for both ways of
  // building the exporter.
  for (bool managed : {false, true}) {
    const auto policy = managed ? test::managed_policy(http_client::Unrestricted{}) : NetworkPolicy{};
    auto large = metrics_exporter(collectors.http_selection(), policy);
    auto result = large.exporter.export_request(batch);
    ASSERT_FALSE(result) << managed;
    EXPECT_EQ(result.error().text, "telemetry response body exceeds 4194304 bytes");
    OtlpHttp small_selection = collectors.http_selection();
    small_selection.endpoint = collectors.http->url("/v1/small");
    auto small = metrics_exporter(small_selection, policy);
    EXPECT_TRUE(small.exporter.export_request(batch)) << managed;
  }
}

}  // namespace
}  // namespace tarvo::otel
