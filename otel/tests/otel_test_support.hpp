#pragma once

// What the telemetry's tests share: managed network policies and their
// revocation, work run on a thread of a multi-threaded runtime, a fixed
// metrics batch, and the protobuf wire form as protoc decodes it.

#include "common/concurrency/async_runtime.hpp"
#include "http-client/policy/network_policy.hpp"
#include "tests/support/child_process.hpp"

#include <asio/post.hpp>
#include <gtest/gtest.h>
#include <opentelemetry/proto/collector/metrics/v1/metrics_service.pb.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

namespace tarvo::otel::test {

inline http_client::NetworkPolicy managed_policy(http_client::PolicyMode mode) {
  http_client::NetworkPolicy policy;
  policy.state = std::make_shared<common::PoisonMutex<http_client::NetworkPolicyState>>(
      http_client::NetworkPolicyState{std::move(mode), {}, 0});
  return policy;
}

// Revokes every permission the policy has handed out and that still lives.
inline std::size_t revoke_all(const http_client::NetworkPolicy& policy) {
  auto guard = policy.state->lock();
  std::size_t revoked = 0;
  for (const auto& weak : (**guard).leases) {
    if (auto lease = weak.lock()) {
      lease->revoke();
      ++revoked;
    }
  }
  return revoked;
}

inline std::shared_ptr<common::AsyncRuntime> multi_thread_runtime() {
  return common::AsyncRuntime::multi_thread("otel-test", 2).value();
}

// `work()` on a worker of `runtime`, whose current runtime it then is.
template <class Work>
auto on_runtime(const std::shared_ptr<common::AsyncRuntime>& runtime, Work work) {
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  asio::post(runtime->executor(), [&task] { task(); });
  return result.get();
}

// One sum of two delta points and one gauge, with a resource and a scope.
inline opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest fixed_metrics_batch() {
  opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest request;
  auto* resource = request.add_resource_metrics();
  auto* attribute = resource->mutable_resource()->add_attributes();
  attribute->set_key("service.name");
  attribute->mutable_value()->set_string_value("tarvo-shell-setup");
  auto* scope = resource->add_scope_metrics();
  scope->mutable_scope()->set_name("tarvo");
  auto* counter = scope->add_metrics();
  counter->set_name("parvi.windows_sandbox.wfp_setup_success");
  auto* sum = counter->mutable_sum();
  sum->set_aggregation_temporality(opentelemetry::proto::metrics::v1::AGGREGATION_TEMPORALITY_DELTA);
  sum->set_is_monotonic(true);
  auto* point = sum->add_data_points();
  point->set_start_time_unix_nano(1700000000000000000ull);
  point->set_time_unix_nano(1700000001000000000ull);
  point->set_as_int(1);
  auto* tag = point->add_attributes();
  tag->set_key("env");
  tag->mutable_value()->set_string_value("ci");
  auto* gauge = scope->add_metrics();
  gauge->set_name("queue.depth");
  auto* value = gauge->mutable_gauge()->add_data_points();
  value->set_time_unix_nano(1700000001000000000ull);
  value->set_as_double(2.5);
  return request;
}

// `protoc --decode_raw` of `bytes`.
inline std::string decode_raw(const std::string& bytes) {
  testing::ChildProcess protoc({TARVO_PROTOC, "--decode_raw"});
  EXPECT_TRUE(protoc.started());
  const int in = protoc.take_input();
  EXPECT_EQ(::write(in, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(in);
  const int out = protoc.take_output();
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(out, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(out);
  protoc.wait();
  return text;
}

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TARVO_OTEL_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

}  // namespace tarvo::otel::test

namespace tarvo::otel::test {

inline std::string fixture_path_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

}  // namespace tarvo::otel::test
