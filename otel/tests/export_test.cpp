// OTLP exports against the collector stand-ins: the status rules and their
// texts, the bodies in protobuf and JSON, the request headers, and the
// gRPC method of each signal.

#include "otel/export/otlp_exporter.hpp"
#include "otel/export/otlp_json.hpp"
#include "otel/tests/otel_test_support.hpp"
#include "otel/transport/http_transport.hpp"
#include "otel/transport/otlp_timeout.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/otlp_collector.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opentelemetry/proto/collector/logs/v1/logs_service.pb.h>
#include <opentelemetry/proto/collector/trace/v1/trace_service.pb.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::otel {
namespace {

std::unique_ptr<testing::HttpStandIn> start_stand_in(testing::HttpStandInOptions options = {}) {
  auto stand_in = testing::HttpStandIn::start(std::move(options));
  EXPECT_TRUE(stand_in) << stand_in.error();
  return std::move(*stand_in);
}

std::shared_ptr<OtlpHttpExporter> http_exporter(const testing::HttpStandIn& stand_in, Signal signal,
                                                const std::string& path, OtelHttpProtocol protocol,
                                                HeaderSettings headers = {}, OtelTlsConfig tls = {}) {
  if (!tls.ca_certificate) tls.ca_certificate = stand_in.ca_file();
  auto transport = choose_http_transport({}, tls, timeout_variable(signal));
  EXPECT_TRUE(transport) << transport.error().message();
  return std::make_shared<OtlpHttpExporter>(signal, stand_in.url(path), protocol, headers, std::move(*transport));
}

// Each case exports once and compares the whole error text. The metrics text leaves out the
// endpoint, while the trace and logs texts carry it after "Url:".
TEST(OtlpHttpExport, StatusesOutside200To299FailWithTheSignalsText) {
  auto stand_in = start_stand_in();
  struct Case {
    Signal signal;
    int status;
    std::string body;
    std::string expected;  // empty: success; "URL" stands for the endpoint
  };
  // 299 succeeds and 300 fails, which pins the upper edge of the success range. The response is
  // quoted with escapes: a quote and a backslash gain a backslash, a line break becomes \n, and
  // the bytes 01 and ff become the four characters \x01 and \xff.
  const Case cases[] = {
      {Signal::Metrics, 200, "", ""},
      {Signal::Metrics, 204, "", ""},
      {Signal::Metrics, 299, "", ""},
      {Signal::Metrics, 300, "", "OpenTelemetry metrics export failed. Status Code: 300, Response: \"\""},
      {Signal::Metrics, 503, "busy", "OpenTelemetry metrics export failed. Status Code: 503, Response: \"busy\""},
      {Signal::Metrics, 500, "a\"\\\n\x01\xff", R"(OpenTelemetry metrics export failed. Status Code: 500, Response: "a\"\\\n\x01\xff")"},
      {Signal::Traces, 404, "", "OpenTelemetry trace export failed. Url: URL, Status Code: 404, Response: \"\""},
      {Signal::Logs, 503, "x", "OpenTelemetry logs export failed. Url: URL, Status Code: 503, Response: \"x\""},
  };
  // The trace and logs exporters are given this metrics batch too, since only the status and the
  // error text count here.
  const auto batch = test::fixed_metrics_batch();
  for (const auto& c : cases) {
    // The signal is part of the path because 503 appears for both metrics and logs, and each case
    // needs its own answer.
    const std::string path = "/status/" + std::to_string(c.status) + "/" + std::to_string(static_cast<int>(c.signal));
    stand_in->set_answer(path, {c.status, c.body, {}});
    auto exporter = http_exporter(*stand_in, c.signal, path, OtelHttpProtocol::Binary);
    auto result = exporter->export_request(batch, {});
    if (c.expected.empty()) {
      // The text after << is evaluated only when the check fails, so error() is not read on a
      // success.
      EXPECT_TRUE(result) << c.status << ": " << result.error().text;
      continue;
    }
    ASSERT_FALSE(result) << c.status;
    std::string expected = c.expected;
    // The server's address is known only once it runs, so the placeholder is swapped here. The
    // search is case-sensitive: it passes over the label "Url" and finds "URL". The metrics texts
    // hold no placeholder and stay as they are.
    if (auto at = expected.find("URL"); at != std::string::npos) expected.replace(at, 3, stand_in->url(path));
    EXPECT_EQ(result.error().text, expected);
  }
}

// Two recorded requests for two exports show that the 503 led neither to a retry nor to a resend
// along with the next batch.
TEST(OtlpHttpExport, AFailedBatchIsNotSentAgain) {
  auto stand_in = start_stand_in();
  stand_in->set_answer("/v1/metrics", {503, "busy", {}});
  auto exporter = http_exporter(*stand_in, Signal::Metrics, "/v1/metrics", OtelHttpProtocol::Binary);
  auto first = test::fixed_metrics_batch();
  ASSERT_FALSE(exporter->export_request(first, {}));
  stand_in->set_answer("/v1/metrics", {200, "", {}});
  auto second = test::fixed_metrics_batch();
  // Without a different name both batches would serialize to the same bytes, and a resend of the
  // first could pass for the second.
  second.mutable_resource_metrics(0)->mutable_scope_metrics(0)->mutable_metrics(0)->set_name("second");
  ASSERT_TRUE(exporter->export_request(second, {}));
  const auto seen = stand_in->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, first.SerializeAsString());
  EXPECT_EQ(seen[1].body, second.SerializeAsString());
}

// Header values are percent-decoded, so a%20b arrives as "a b", but a broken escape is kept as
// written: a%zz and a%, where the two hex digits are wrong or missing.
TEST(OtlpHttpExport, BodiesAndHeadersOfBothProtocols) {
  auto stand_in = start_stand_in();
  const auto batch = test::fixed_metrics_batch();
  // The order here fixes the indexes used below: the first recorded request is protobuf, the
  // second JSON.
  for (auto protocol : {OtelHttpProtocol::Binary, OtelHttpProtocol::Json}) {
    auto exporter = http_exporter(*stand_in, Signal::Metrics, "/v1/metrics", protocol,
                                  {{"x-plain", "1"}, {"x-space", "a%20b"}, {"x-bad", "a%zz"}, {"x-end", "a%"}});
    ASSERT_TRUE(exporter->export_request(batch, {}));
  }
  const auto seen = stand_in->requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/metrics");
    EXPECT_EQ(request.header("User-Agent"), std::string(kOtlpUserAgent));
    EXPECT_EQ(request.header("x-plain"), "1");
    EXPECT_EQ(request.header("x-space"), "a b");
    EXPECT_EQ(request.header("x-bad"), "a%zz");
    EXPECT_EQ(request.header("x-end"), "a%");
  }
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-protobuf");
  // protoc decodes the bytes without a schema, so the fixture pins field numbers and wire types
  // rather than the names in the generated classes.
  EXPECT_EQ(test::decode_raw(seen[0].body), test::fixture("metrics_batch.decode_raw.txt"));
  EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
  // Both sides are parsed first, so key order and white space do not count.
  EXPECT_EQ(nlohmann::json::parse(seen[1].body), nlohmann::json::parse(test::fixture("metrics_batch.json")));
}

// Written out unchanged, this value would end its line and start a second header, x-extra. The
// export fails with the reason, and the count of zero shows that the refusal comes before anything
// reaches the server.
TEST(OtlpHttpExport, AHeaderThatWouldBreakItsLineSendsNothing) {
  auto stand_in = start_stand_in();
  auto exporter = http_exporter(*stand_in, Signal::Metrics, "/v1/metrics", OtelHttpProtocol::Binary,
                                {{"x-injected", "a\r\nx-extra: b"}});
  auto result = exporter->export_request(test::fixed_metrics_batch(), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "a request header is empty or holds a colon in its name, a line break or NUL");
  EXPECT_EQ(stand_in->request_count(), 0u);
}

// The blocking client keeps its handle and header list from one request to
// the next: each request still goes out with its own headers and body, and
// gets its own answer, also after a refused, failed or unsuccessful one.
TEST(OtlpHttpExport, OneBlockingClientSendsEachRequestAsItsOwn) {
  auto stand_in = start_stand_in();
  stand_in->set_answer("/busy", {503, "busy", {}});
  // 5 MiB is 5242880 bytes, above the limit of 4194304 named in the expected error, so this
  // request fails although its status is 200.
  stand_in->set_answer("/large", {200, std::string(5u << 20, 'x'), {}});
  // Built once, outside the loop: a new client for each case could not show anything carried over
  // from the one before.
  auto client = configure_otlp_blocking_client(OtelTlsConfig{stand_in->ca_file(), {}, {}}, kOtlpMetricsTimeoutVariable);
  ASSERT_TRUE(client) << client.error().message();
  struct Case {
    std::string path;
    http_client::HeaderMap headers;
    std::optional<std::string> body;
    std::string expected;  // "<status> <answer>", or the failure's text
    bool reaches_collector = true;
  };
  // The order matters, as each case would expose something left by an earlier one. x-b is sent
  // with "three" and must be gone with "four"; the body "four" must not reappear in the request
  // without a body; x-a must be gone from "five", which has no headers.
  const Case cases[] = {
      {"/a", {{"x-a", "1"}}, "one", "200 ok!"},
      {"/a", {{"x-a", "1"}, {"x-b", "2"}}, "two", "200 ok!"},
      {"/a", {{"x-a", "a\r\nx-b: 3"}}, "refused",
       "a request header is empty or holds a colon in its name, a line break or NUL", false},
      {"/busy", {{"x-a", "1"}, {"x-b", "2"}}, "three", "503 busy"},
      {"/large", {{"x-a", "1"}}, "four", "telemetry response body exceeds 4194304 bytes"},
      {"/a", {{"x-a", "1"}}, std::nullopt, "200 ok!"},
      {"/a", {}, "five", "200 ok!"},
  };
  // Holds the cases that should arrive, in order, so that index i here matches index i of the
  // recorded requests. The refused case is left out: seven cases, six requests.
  std::vector<const Case*> sent;
  for (const auto& c : cases) {
    http_client::Request request;
    request.method = "POST";
    request.url = stand_in->url(c.path);
    request.headers = c.headers;
    request.body = c.body;
    auto answer = client->send(request, {});
    // Folds an answer and a failure into one string, so that one column of the table covers both.
    const std::string outcome = answer ? std::to_string(answer->status) + " " + answer->body : answer.error()->message();
    EXPECT_EQ(outcome, c.expected) << c.path << " " << c.body.value_or("(no body)");
    if (c.reaches_collector) sent.push_back(&c);
  }
  const auto seen = stand_in->requests();
  ASSERT_EQ(seen.size(), sent.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].path, sent[i]->path) << i;
    EXPECT_EQ(seen[i].body, sent[i]->body.value_or("")) << i;
    // Both names are looked up for every request, so a header the case did not set is compared
    // with nullopt and a leftover one fails the check.
    for (const char* name : {"x-a", "x-b"}) {
      const auto given = std::find_if(sent[i]->headers.begin(), sent[i]->headers.end(),
                                      [&](const auto& header) { return header.first == name; });
      const auto expected = given == sent[i]->headers.end() ? std::nullopt : std::optional(given->second);
      EXPECT_EQ(seen[i].header(name), expected) << i << " " << name;
    }
  }
}

// OTLP's JSON departs from the usual protobuf mapping, which writes bytes as base64 and enums by
// name: ids are lower-case hex and the kind is a number.
TEST(OtlpJson, IdsAreHexAndEnumsAreNumbers) {
  opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest request;
  auto* span = request.add_resource_spans()->add_scope_spans()->add_spans();
  span->set_trace_id(std::string("\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef", 16));
  // The length is needed because the first byte is zero; without it the string would end there and
  // be empty.
  span->set_span_id(std::string("\x00\x11\x22\x33\x44\x55\x66\x77", 8));
  span->set_parent_span_id(std::string("\xff\xee\xdd\xcc\xbb\xaa\x99\x88", 8));
  span->set_kind(opentelemetry::proto::trace::v1::Span::SPAN_KIND_CLIENT);
  // Too large for a double to hold exactly, so the final 1 would be lost if the JSON carried it as
  // a number. It is expected as a decimal string.
  span->set_start_time_unix_nano(1700000000000000001ull);
  const auto json = nlohmann::json::parse(to_otlp_json(request));
  const auto& out = json["resourceSpans"][0]["scopeSpans"][0]["spans"][0];
  EXPECT_EQ(out["traceId"], "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(out["spanId"], "0011223344556677");
  EXPECT_EQ(out["parentSpanId"], "ffeeddccbbaa9988");
  EXPECT_EQ(out["kind"], 3);
  EXPECT_EQ(out["startTimeUnixNano"], "1700000000000000001");
}

TEST(OtlpHttpExport, TheStatsigKeyHeaderIsSensitive) {
  auto transport = default_http_transport(kOtlpMetricsTimeoutVariable).value();
  // Checked before the transport is moved into the exporter below.
  EXPECT_EQ(transport.kind, HttpTransportKind::LibraryDefault);
  OtlpHttpExporter exporter(Signal::Metrics, "https://metrics.example.test/otlp/v1/metrics", OtelHttpProtocol::Json,
                            {{"statsig-api-key", "secret"}}, std::move(transport));
  // Only builds the request and sends nothing, so the endpoint need not exist.
  const auto request = exporter.build_request(test::fixed_metrics_batch());
  EXPECT_TRUE(request.sensitive_headers.contains("statsig-api-key"));
}

TEST(OtlpHttpExport, ClientIdentityWithACertificateLackingItsFinalLineBreak) {
  testing::TempDir dir;
  auto authority = testing::make_test_tls(dir.path(), {"client.test"});
  ASSERT_TRUE(authority) << authority.error();
  testing::HttpStandInOptions options;
  options.client_ca_file = authority->ca_file;
  auto stand_in = start_stand_in(options);
  // Strips the final line break. If certificate and key were joined as they stand, the END line of
  // the one would run into the BEGIN line of the other.
  std::string cert = test::fixture_path_text(authority->client_cert_file);
  while (!cert.empty() && cert.back() == '\n') cert.pop_back();
  const auto cert_file = dir / "glued-cert.pem";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the exporter is built from it.
  std::ofstream(cert_file, std::ios::binary) << cert;
  const auto batch = test::fixed_metrics_batch();
  auto with_identity = http_exporter(*stand_in, Signal::Metrics, "/v1/metrics", OtelHttpProtocol::Binary, {},
                                     OtelTlsConfig{std::nullopt, cert_file, authority->client_key_file});
  EXPECT_TRUE(with_identity->export_request(batch, {}));
  auto without = http_exporter(*stand_in, Signal::Metrics, "/v1/metrics", OtelHttpProtocol::Binary);
  EXPECT_FALSE(without->export_request(batch, {}));
  EXPECT_EQ(stand_in->request_count(), 1u);
}

// Unlike the HTTP headers, the metadata value is not percent-decoded: a%20b arrives as a%20b. The
// key X-Tenant arrives in lower case.
TEST(OtlpGrpcExport, EachSignalCallsItsServiceWithTheMetadataAsWritten) {
  auto collector = testing::GrpcCollector::start();
  ASSERT_TRUE(collector) << collector.error();
  const OtlpGrpc selection{(*collector)->endpoint(), {{"X-Tenant", "a%20b"}},
                           OtelTlsConfig{(*collector)->tls_files().ca_file, {}, {}}};
  // Empty requests are enough for traces and logs, where only the method is compared; the body is
  // compared for metrics alone.
  const opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest traces;
  const opentelemetry::proto::collector::logs::v1::ExportLogsServiceRequest logs;
  const auto metrics = test::fixed_metrics_batch();
  // This order decides which method is expected at each index below.
  const std::pair<Signal, const google::protobuf::Message*> calls[] = {
      {Signal::Traces, &traces}, {Signal::Logs, &logs}, {Signal::Metrics, &metrics}};
  for (const auto& [signal, message] : calls) {
    auto exporter = build_grpc_exporter(signal, selection);
    ASSERT_TRUE(exporter) << exporter.error().message();
    EXPECT_TRUE((*exporter)->export_request(*message, {}));
  }
  const auto seen = (*collector)->exports();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "/opentelemetry.proto.collector.trace.v1.TraceService/Export");
  EXPECT_EQ(seen[1].method, "/opentelemetry.proto.collector.logs.v1.LogsService/Export");
  EXPECT_EQ(seen[2].method, "/opentelemetry.proto.collector.metrics.v1.MetricsService/Export");
  EXPECT_EQ(seen[2].body, metrics.SerializeAsString());
  for (const auto& call : seen) {
    auto tenant = call.metadata.find("x-tenant");
    ASSERT_NE(tenant, call.metadata.end());
    EXPECT_EQ(tenant->second, "a%20b");
  }

  (*collector)->set_status(grpc::Status(grpc::StatusCode::UNAVAILABLE, "busy"));
  // Built after the collector's status was changed, so this export meets UNAVAILABLE, whose
  // numeric code is the 14 in the text.
  auto exporter = build_grpc_exporter(Signal::Metrics, selection);
  auto failed = (*exporter)->export_request(metrics, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "grpc status: code 14, message: \"busy\"");
}

}  // namespace
}  // namespace tarvo::otel
