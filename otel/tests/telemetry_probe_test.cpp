// A program's one-counter telemetry as the setup helper runs it, played by
// `tarvo-net-probe telemetry` in a child process against the collector
// stand-in as the metrics service.

#include "http-client/tests/net_probe_run.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace tarvo::otel {
namespace {

// Writes settings to a file, runs the probe on them in a child process and checks two sides: the
// JSON line that the probe prints and the requests that the collector received. Each test has its
// own collector and folder, and probe() returns only once the child has ended, so the requests can
// be read straight after it.
class TelemetryProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::HttpStandIn::start();
    ASSERT_TRUE(started) << started.error();
    collector_ = std::move(*started);
  }

  nlohmann::json statsig_settings() const {
    return {{"environment", "ci"},
            {"service_name", "tarvo-shell-setup"},
            {"service_version", "0.169.0"},
            {"metrics_exporter", {{"statsig", nlohmann::json::object()}}},
            {"metrics_service", {{"host", "localhost:" + std::to_string(collector_->port())}, {"key", "client-key"}}}};
  }

  // The probe's one JSON line; the probe must end cleanly, leaks included.
  nlohmann::json probe(const nlohmann::json& settings, http_client::Env environment = {},
                       std::vector<std::string> prefix = {}) {
    const auto file = folder_.path() / "settings.json";
    // The stream is a temporary, closed at the end of this statement, so the child finds the
    // complete file.
    std::ofstream(file) << settings.dump();
    // The Statsig selection carries no CA file, so the child learns to trust the collector through
    // its environment.
    environment.emplace_back("SSL_CERT_FILE", collector_->ca_file().string());
    // Variables that the caller did not set are passed without a value, so that settings of the
    // machine running the tests do not change the outcome. With the metrics time-out given as 500,
    // that entry stays and the other four are added empty.
    for (const auto* variable : {"OTEL_EXPORTER_OTLP_TIMEOUT", "OTEL_EXPORTER_OTLP_METRICS_TIMEOUT",
                                 "OTEL_EXPORTER_OTLP_LOGS_TIMEOUT", "OTEL_RESOURCE_ATTRIBUTES", "OTEL_SERVICE_NAME"}) {
      if (std::none_of(environment.begin(), environment.end(), [&](const auto& e) { return e.first == variable; })) {
        environment.emplace_back(variable, std::nullopt);
      }
    }
    auto run = http_client::probe_command("telemetry",
                                          {"--settings", file.string(), "--counter",
                                           "parvi.windows_sandbox.wfp_setup_success", "--tag", "target_account=user",
                                           "--tag", "installed_filter_count=4"},
                                          std::move(environment), std::move(prefix));
    // EXPECT and not ASSERT, as an ASSERT cannot be used in a function that returns a value. The
    // probe's log is shown when the count is wrong.
    EXPECT_EQ(run.lines.size(), 1u) << run.log;
    return run.lines.empty() ? nlohmann::json() : run.lines.back();
  }

  static std::map<std::string, std::string> attributes_of(const nlohmann::json& list) {
    std::map<std::string, std::string> out;
    // Values of other types come out as an empty string, so a tag sent as a number would fail the
    // comparison with "4" below.
    for (const auto& attribute : list) out[attribute["key"]] = attribute["value"].value("stringValue", "");
    return out;
  }

  testing::TempDir folder_;
  std::unique_ptr<testing::HttpStandIn> collector_;
};

TEST_F(TelemetryProbeTest, TheCounterReachesTheMetricsServiceAsOneJsonRequest) {
  const auto line = probe(statsig_settings());
  EXPECT_EQ(line["result"], "ok") << line.dump();
  const auto requests = collector_->requests();
  // One request in all: the counter must not be sent again when the probe shuts down.
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/otlp/v1/metrics");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("statsig-api-key"), "client-key");
  const auto body = nlohmann::json::parse(request.body);
  ASSERT_EQ(body["resourceMetrics"].size(), 1u);
  const auto& resource_metrics = body["resourceMetrics"][0];
  const auto resource = attributes_of(resource_metrics["resource"]["attributes"]);
  EXPECT_EQ(resource.at("service.name"), "tarvo-shell-setup");
  EXPECT_EQ(resource.at("service.version"), "0.169.0");
  EXPECT_EQ(resource.at("env"), "ci");
  EXPECT_FALSE(resource.at("os").empty());
  EXPECT_FALSE(resource.at("os_version").empty());
  // Metrics leave the host name out; the log test below expects it in the resource of logs.
  EXPECT_FALSE(resource.contains("host.name"));
  ASSERT_EQ(resource_metrics["scopeMetrics"].size(), 1u);
  const auto& scope = resource_metrics["scopeMetrics"][0];
  EXPECT_EQ(scope["scope"]["name"], "parvi");
  ASSERT_EQ(scope["metrics"].size(), 1u);
  const auto& metric = scope["metrics"][0];
  EXPECT_EQ(metric["name"], "parvi.windows_sandbox.wfp_setup_success");
  // In OTLP's enum of temporalities 1 is delta and 2 is cumulative.
  EXPECT_EQ(metric["sum"]["aggregationTemporality"], 1) << "delta";
  EXPECT_EQ(metric["sum"]["isMonotonic"], true);
  ASSERT_EQ(metric["sum"]["dataPoints"].size(), 1u);
  const auto& point = metric["sum"]["dataPoints"][0];
  // Protobuf's JSON mapping writes 64-bit integers as strings, hence "1" in quotes.
  EXPECT_EQ(point["asInt"], "1");
  // Comparing whole maps also fails on an extra tag, while the order in which the tags were sent
  // does not matter.
  EXPECT_EQ(attributes_of(point["attributes"]),
            (std::map<std::string, std::string>{{"installed_filter_count", "4"}, {"target_account", "user"}}));
}

TEST_F(TelemetryProbeTest, ASilentServiceCostsNoMoreThanTheExportTimeOut) {
  collector_->hold("/otlp/v1/metrics");
  // The export may wait 500 ms for the answer that the collector holds back; the bound of 1500 ms
  // below leaves one second for everything else the probe measures.
  const auto line = probe(statsig_settings(), {{"OTEL_EXPORTER_OTLP_METRICS_TIMEOUT", "500"}});
  collector_->release_held();
  // The result is ok even though no answer came, so this line alone does not tell whether the data
  // arrived.
  EXPECT_EQ(line["result"], "ok") << "a shutdown reports no failure";
  EXPECT_LT(line["elapsed_ms"].get<long>(), 1500);
}

TEST_F(TelemetryProbeTest, AWarningArrivesAsOneLogRecordWithTheHostName) {
  auto settings = statsig_settings();
  // Logs go to their own path while the metrics stay with Statsig. The collector therefore
  // receives both kinds, which is why the loop below skips other paths.
  settings["exporter"] = {{"otlp_http", {{"endpoint", collector_->url("/v1/logs")}, {"protocol", "json"}}}};
  settings["warning"] = "probe warning for the collector";
  const auto line = probe(settings);
  EXPECT_EQ(line["result"], "ok") << line.dump();
  // Counted over every request, resource and scope, so a warning that is sent twice or split over
  // requests is noticed.
  std::size_t records = 0;
  for (const auto& request : collector_->requests()) {
    if (request.path != "/v1/logs") continue;
    const auto body = nlohmann::json::parse(request.body);
    for (const auto& resource_logs : body["resourceLogs"]) {
      EXPECT_TRUE(attributes_of(resource_logs["resource"]["attributes"]).contains("host.name"));
      for (const auto& scope : resource_logs["scopeLogs"]) {
        for (const auto& record : scope["logRecords"]) {
          EXPECT_EQ(record["body"]["stringValue"], "probe warning for the collector");
          EXPECT_EQ(record["severityText"], "WARN");
          ++records;
        }
      }
    }
  }
  EXPECT_EQ(records, 1u);
}

TEST_F(TelemetryProbeTest, ABlankHostNameLeavesHostNameOut) {
  // Without root the namespace cannot be made this way, so the test is skipped rather than failed.
  if (::geteuid() != 0) GTEST_SKIP() << "a UTS namespace needs root";
  auto settings = statsig_settings();
  settings["exporter"] = {{"otlp_http", {{"endpoint", collector_->url("/v1/logs")}, {"protocol", "json"}}}};
  settings["warning"] = "from a blank host";
  // The child sets a host name of blanks in its own UTS namespace.
  const auto line = probe(settings, {},
                         {"/usr/bin/unshare", "--uts", "--", "/usr/bin/python3", "-c",
                          "import os, socket, sys; socket.sethostname('   '); os.execv(sys.argv[1], sys.argv[1:])"});
  EXPECT_EQ(line["result"], "ok") << line.dump();
  std::size_t logs = 0;
  for (const auto& request : collector_->requests()) {
    if (request.path != "/v1/logs") continue;
    ++logs;
    const auto body = nlohmann::json::parse(request.body);
    EXPECT_FALSE(attributes_of(body["resourceLogs"][0]["resource"]["attributes"]).contains("host.name"));
  }
  // Also proves that the check inside the loop ran; without a log request it would have passed
  // unseen.
  EXPECT_EQ(logs, 1u);
}

}  // namespace
}  // namespace tarvo::otel
