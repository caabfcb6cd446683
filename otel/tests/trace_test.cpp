// Traces: span attributes on every span, batches within their bound, the
// processor each runtime gets, the trace state of the configuration, and
// the current span's context on the requests made inside it.

#include "http-client/tests/net_probe_run.hpp"
#include "otel/tests/otel_test_support.hpp"
#include "otel/trace/tracer_provider.hpp"
#include "otel/trace/tracestate.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <sstream>

namespace tarvo::otel {
namespace {

using Collected = opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest;

std::vector<Collected> collected(const testing::HttpStandIn& stand_in) {
  std::vector<Collected> out;
  for (const auto& request : stand_in.requests()) {
    Collected parsed;
    EXPECT_TRUE(parsed.ParseFromString(request.body));
    out.push_back(std::move(parsed));
  }
  return out;
}

OtlpHttp trace_selection(const testing::HttpStandIn& stand_in, std::optional<OtelTlsConfig> tls) {
  return OtlpHttp{stand_in.url("/v1/traces"), {}, OtelHttpProtocol::Binary, std::move(tls)};
}

TEST(TracerProvider, SpanAttributesAreOnEverySpanFromItsStart) {
  auto stand_in = testing::HttpStandIn::start().value();
  // With span attributes configured two processors are expected; the second half builds with an
  // empty map and expects one.
  auto built = build_tracer_provider({{"service.name", "tarvo-test"}},
                                     trace_selection(*stand_in, OtelTlsConfig{stand_in->ca_file(), {}, {}}),
                                     {{"deployment", "ci"}}, {}, "tarvo-test");
  ASSERT_TRUE(built) << built.error().message();
  ASSERT_EQ(built->provider->processors().size(), 2u);
  {
    // Destruction runs in reverse, so inner ends first, then the scope closes, then outer ends.
    // Both spans have therefore ended at the closing brace, before the flush that must find them.
    Span outer = built->provider->start_span("outer");
    ScopedSpanContext current(outer.context());
    // No parent is passed; the trace id is shared because outer's context is the current one on
    // this thread.
    Span inner = built->provider->start_span("inner");
    EXPECT_EQ(inner.context().trace_id, outer.context().trace_id);
    inner.set_attribute("own", "value");
  }
  ASSERT_TRUE(built->provider->force_flush());
  std::size_t spans = 0;
  for (const auto& request : collected(*stand_in)) {
    EXPECT_EQ(request.resource_spans(0).resource().attributes(0).value().string_value(), "tarvo-test");
    for (const auto& span : request.resource_spans(0).scope_spans(0).spans()) {
      ++spans;
      // Reading attributes(0) needs at least one element, hence the assertion. On inner the first
      // key must still be deployment although own was set as well, which shows that configured
      // attributes are added when the span starts.
      ASSERT_GE(span.attributes_size(), 1);
      EXPECT_EQ(span.attributes(0).key(), "deployment");
      EXPECT_EQ(span.attributes(0).value().string_value(), "ci");
    }
  }
  // Without this count the loops above would also pass if nothing had been exported.
  EXPECT_EQ(spans, 2u);
  built->provider->shutdown();

  auto bare = build_tracer_provider({}, trace_selection(*stand_in, OtelTlsConfig{stand_in->ca_file(), {}, {}}), {}, {},
                                    "tarvo-test");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->provider->processors().size(), 1u);
}

TEST(BatchSpanProcessor, BatchesNeverExceedTheQueue) {
  // 4096 is larger than the default queue of 2048, so the batch size is expected to come down to
  // 2048. The guard stays in scope while the provider is built.
  testing::ScopedEnv batch_size("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "4096");
  EXPECT_EQ(BatchConfig::from_env().max_export_batch_size, 2048u);
  auto stand_in = testing::HttpStandIn::start().value();
  auto built = build_tracer_provider({}, trace_selection(*stand_in, OtelTlsConfig{stand_in->ca_file(), {}, {}}), {}, {},
                                     "tarvo-test");
  ASSERT_TRUE(built);
  // Exactly as many spans as the queue holds: even if the worker takes none of them before the
  // loop ends, none is dropped and the total below stays exact.
  for (int i = 0; i < 2048; ++i) built->provider->start_span("span " + std::to_string(i)).end();
  ASSERT_TRUE(built->provider->force_flush());
  std::size_t total = 0;
  // The spans may arrive in one request or several, depending on when the worker wakes, so the
  // bound is checked for each request and only the sum is fixed.
  for (const auto& request : collected(*stand_in)) {
    const auto count = static_cast<std::size_t>(request.resource_spans(0).scope_spans(0).spans_size());
    EXPECT_LE(count, 2048u);
    total += count;
  }
  EXPECT_EQ(total, 2048u);
  built->provider->shutdown();
}

// Connections of this machine to `port` that are still open at the
// client's end (the kernel's socket tables, IPv4 and IPv6).
std::size_t open_connections_to(int port) {
  std::size_t open = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line of each table holds column titles and is skipped.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // The remote column is a hexadecimal address and port joined by a colon, so port 4318
      // appears as 10DE and is parsed in base 16.
      const auto colon = remote.rfind(':');
      if (colon == std::string::npos) continue;
      // State 01 is an established connection. Matching the remote port counts the client's end;
      // the server's end of the same connection has the port in its local column.
      if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port && state == "01") ++open;
    }
  }
  return open;
}

TEST(BatchSpanProcessor, AnExportPastItsTimeOutOnTheRuntimeIsAborted) {
  testing::ScopedEnv timeout("OTEL_BSP_EXPORT_TIMEOUT", "2000");
  auto stand_in = testing::HttpStandIn::start().value();
  // The request is accepted but gets no answer until release_held, so the export can end only
  // through its time-out.
  stand_in->hold("/v1/traces");
  auto runtime = test::multi_thread_runtime();
  auto built = test::on_runtime(runtime, [&] {
    return build_tracer_provider({}, trace_selection(*stand_in, OtelTlsConfig{stand_in->ca_file(), {}, {}}), {}, {},
                                 "tarvo-test");
  });
  ASSERT_TRUE(built) << built.error().message();
  // The time-out tested here is applied by the runtime task, so the driver is asserted before
  // anything is sent.
  ASSERT_EQ(built->driver, BatchDriver::RuntimeTask);
  built->provider->start_span("held").end();
  // The flush blocks this thread for about the two seconds of the time-out, then returns the
  // failure the task stored as its last result.
  auto flushed = built->provider->force_flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().kind, ExportFailure::Kind::TimedOut);
  EXPECT_EQ(flushed.error().text, "export timed out");
  // The collector still holds the request unanswered, and the exporter's
  // end of the connection is closed: nothing of the export is in flight.
  EXPECT_EQ(stand_in->held_now(), 1u);
  EXPECT_EQ(open_connections_to(stand_in->port()), 0u);
  stand_in->release_held();
  built->provider->shutdown();
}

// A processor on the runtime that is shut down and then destroyed queues a
// wake-up its destructor does not wait for; the wake-up runs after it is gone.
TEST(BatchSpanProcessor, AWakeUpThatRunsAfterTheProcessorIsGoneTouchesNothingOfIt) {
  auto stand_in = testing::HttpStandIn::start().value();
  auto runtime = common::AsyncRuntime::multi_thread("otel-test", 1).value();
  auto built = test::on_runtime(runtime, [&] {
    return build_tracer_provider({}, trace_selection(*stand_in, OtelTlsConfig{stand_in->ca_file(), {}, {}}), {}, {},
                                 "tarvo-test");
  });
  ASSERT_TRUE(built) << built.error().message();
  ASSERT_EQ(built->driver, BatchDriver::RuntimeTask);
  built->provider->start_span("one").end();
  // This shutdown waits until the task has ended. The one in the destructor therefore finds the
  // processor stopped and returns without waiting for the wake-up it posts.
  built->provider->shutdown();
  // The runtime's one thread is held while the processor goes, so the
  // wake-up its destructor posts runs only after that.
  std::promise<void> release;
  std::promise<void> holding;
  asio::post(runtime->executor(), [&] {
    holding.set_value();
    release.get_future().wait();
  });
  // Waiting here makes sure the runtime's thread is already occupied; otherwise the wake-up could
  // run before the processor is destroyed.
  holding.get_future().wait();
  built->provider.reset();
  release.set_value();
  std::promise<void> drained;
  // With a single thread, work runs in the order it was posted, so once this handler has run the
  // earlier wake-up has run too. The promises are captured by reference and stay alive because of
  // the wait.
  asio::post(runtime->executor(), [&] { drained.set_value(); });
  drained.get_future().wait();
  // The one span was sent by the first shutdown; the second, from the destructor, must not send
  // anything.
  EXPECT_EQ(collected(*stand_in).size(), 1u);
}

TEST(TracerProvider, AMultiThreadedRuntimeGetsTheApplicationClientAndARuntimeTask) {
  auto stand_in = testing::HttpStandIn::start().value();
  const OtlpHttp selection = trace_selection(*stand_in, OtelTlsConfig{stand_in->ca_file(), {}, {}});
  auto runtime = test::multi_thread_runtime();
  // The transport and the driver are chosen from the runtime of the calling thread, so the build
  // itself has to happen on the runtime.
  auto on_runtime = test::on_runtime(runtime, [&] { return build_tracer_provider({}, selection, {}, {}, "tarvo-test"); });
  ASSERT_TRUE(on_runtime) << on_runtime.error().message();
  EXPECT_EQ(on_runtime->http_transport, HttpTransportKind::Runtime);
  EXPECT_EQ(on_runtime->driver, BatchDriver::RuntimeTask);
  on_runtime->provider->start_span("on the runtime").end();
  auto flushed = on_runtime->provider->force_flush();
  EXPECT_TRUE(flushed) << flushed.error().text;
  EXPECT_EQ(stand_in->request_count(), 1u);
  on_runtime->provider->shutdown();

  auto current = common::AsyncRuntime::current_thread();
  auto on_current = current->block_on<bool>([&](auto done) {
    auto built = build_tracer_provider({}, trace_selection(*stand_in, std::nullopt), {}, {}, "tarvo-test");
    // The lambda reports through done, which ends block_on. A failed build gives false, and
    // value_or(false) below turns a block_on without a value into a failure as well.
    done(built && built->http_transport == HttpTransportKind::LibraryDefault &&
         built->driver == BatchDriver::WorkerThread);
  });
  EXPECT_TRUE(on_current.value_or(false));
  auto plain = build_tracer_provider({}, trace_selection(*stand_in, std::nullopt), {}, {}, "tarvo-test");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->http_transport, HttpTransportKind::LibraryDefault);
  EXPECT_EQ(plain->driver, BatchDriver::WorkerThread);

  http_client::HttpClientFactory managed;
  // A managed policy requires the runtime's client, even though the policy itself is Unrestricted
  // and the selection has usable TLS settings. This thread has no runtime, so the build must fail
  // instead of falling back to another client.
  managed.network_policy = test::managed_policy(http_client::Unrestricted{});
  auto no_runtime = build_tracer_provider({}, selection, {}, managed, "tarvo-test");
  ASSERT_FALSE(no_runtime);
  EXPECT_EQ(no_runtime.error().message(), "no async runtime is running on this thread");
}

TEST(Tracestate, MembersAreCheckedAndWrittenInKeyOrder) {
  struct Case {
    // The map sorts its keys, so b given before a still comes out as a:1;b:2.
    std::map<std::string, std::string> fields;
    std::string expected;  // the member's value, or the error text
    bool valid;
  };
  // A space at the end of a field is accepted inside the member, as in "a:1 ;b:2", but not at the
  // end of the whole member. That is why "2 " on the last field fails with an error naming vendor
  // alone, while a comma or a tab is blamed on the field vendor.a.
  const Case cases[] = {
      {{{"b", "2"}, {"a", "1"}}, "a:1;b:2", true},
      {{}, "", true},
      {{{"a", "1 "}, {"b", "2"}}, "a:1 ;b:2", true},
      {{{"a:b", "1"}}, "invalid configured tracestate field key vendor.a:b", false},
      {{{"", "1"}}, "invalid configured tracestate field key vendor.", false},
      {{{"a", "x,y"}}, "invalid configured tracestate value for vendor.a", false},
      {{{"a", "x\ty"}}, "invalid configured tracestate value for vendor.a", false},
      {{{"a", "1"}, {"b", "2 "}}, "invalid configured tracestate value for vendor", false},
  };
  for (const auto& c : cases) {
    auto member = build_tracestate_member("vendor", c.fields);
    // Fatal on a mismatch, because the branches below read the value or the error according to
    // c.valid.
    ASSERT_EQ(member.has_value(), c.valid) << c.expected;
    if (c.valid) {
      EXPECT_EQ(member->first, "vendor");
      EXPECT_EQ(member->second, c.expected);
    } else {
      EXPECT_EQ(member.error().message(), c.expected);
      EXPECT_EQ(member.error().kind(), http_client::IoErrorKind::InvalidInput);
    }
  }
  // Members are ordered by key as well: other comes before vendor although it was given second.
  EXPECT_EQ(build_tracestate({{"vendor", {{"b", "2"}, {"a", "1"}}}, {"other", {{"k", "v"}}}}).value(),
            "other=k:v,vendor=a:1;b:2");
}

TEST(TraceContext, TheProbesRequestCarriesItsSpansTraceparent) {
  auto target = testing::HttpStandIn::start().value();
  auto collector = testing::HttpStandIn::start().value();
  testing::TempDir dir;
  const nlohmann::json settings = {
      {"trace_exporter",
       {{"otlp_http",
         {{"endpoint", collector->url("/v1/traces")},
          {"protocol", "json"},
          {"tls", {{"ca_certificate", collector->ca_file().string()}}}}}}},
      {"span_attributes", {{"deployment", "ci"}}},
      {"tracestate", {{"vendor", {{"b", "2"}, {"a", "1"}}}}}};
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // command reads it.
  std::ofstream(dir / "settings.json") << settings.dump();
  auto run = http_client::probe_command(
      "span",
      {"--settings", (dir / "settings.json").string(), "--url", target->url("/traced"), "--ca-certificate",
       target->ca_file().string()},
      {});
  ASSERT_EQ(run.lines.size(), 1u) << run.log;
  const auto& line = run.lines[0];
  EXPECT_EQ(line["export"], "ok") << line.dump();
  EXPECT_EQ(line["inside"]["status"], 200) << line.dump();
  const std::string trace_id = line["trace_id"];
  const std::string span_id = line["span_id"];
  // 16 and 8 bytes in hexadecimal, the lengths traceparent requires.
  EXPECT_EQ(trace_id.size(), 32u);
  EXPECT_EQ(span_id.size(), 16u);
  const auto requests = target->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The header is version 00, trace id, span id and flags, where 01 marks the trace as sampled.
  EXPECT_EQ(requests[0].header("traceparent"), "00-" + trace_id + "-" + span_id + "-01");
  EXPECT_EQ(requests[0].header("tracestate"), "vendor=a:1;b:2");
  const auto exports = collector->requests();
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0].header("Content-Type"), "application/json");
  // OTLP's JSON form writes ids as hexadecimal text, so they compare directly with those the
  // command printed.
  const auto span = nlohmann::json::parse(exports[0].body)["resourceSpans"][0]["scopeSpans"][0]["spans"][0];
  EXPECT_EQ(span["traceId"], trace_id);
  EXPECT_EQ(span["spanId"], span_id);
  EXPECT_EQ(span["traceState"], "vendor=a:1;b:2");
  EXPECT_EQ(span["attributes"][0]["key"], "deployment");
}

}  // namespace
}  // namespace tarvo::otel
