#pragma once

// The metrics client of the shell programs: checked names and tags,
// default tags merged into every measurement, names that are accepted and
// dropped, instruments cached by name, duration histograms with fixed
// buckets, one periodic reader in front of the policy-checked exporter, and
// one client installed process-wide that later installations replace.

#include "http-client/client/client_builder.hpp"
#include "otel/metrics/names.hpp"
#include "otel/metrics/sdk/meter_provider.hpp"
#include "otel/settings.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::otel {

inline constexpr std::string_view kMetricsScope = "parvi";
inline constexpr std::string_view kDurationDescription = "Duration in milliseconds.";
inline constexpr std::string_view kDurationUnit = "ms";
inline constexpr std::chrono::milliseconds kDefaultExportInterval{60'000};

struct MetricsConfig {
  http_client::HttpClientFactory http_client_factory;
  std::string environment;
  std::string service_name;
  std::string service_version;
  OtelExporter metrics_exporter;
  std::optional<std::chrono::milliseconds> export_interval;
  std::vector<std::string> excluded_metric_names;
  std::map<std::string, std::string> default_tags;
  bool runtime_metrics = false;
};

struct MetricsClientState;
struct MetricsLink;

class MetricsClient {
 public:
  MetricsClient(std::shared_ptr<MetricsClientState> state, std::shared_ptr<MetricsLink> link = nullptr)
      : state_(std::move(state)), link_(std::move(link)) {}

  // The state this handle records into now: the link's, else its own.
  std::shared_ptr<MetricsClientState> current_state() const;
  const std::shared_ptr<MetricsClientState>& own_state() const { return state_; }
  bool linked() const { return link_ != nullptr; }
  // The reader kept for runtime snapshots, when the client has one.
  std::shared_ptr<ManualReader> runtime_snapshot_reader() const;
  std::chrono::milliseconds export_interval() const;
  Temporality temporality() const;
  const Attributes& resource() const;

 private:
  std::shared_ptr<MetricsClientState> state_;
  std::shared_ptr<MetricsLink> link_;
};

tl::expected<MetricsClient, MetricsError> new_metrics_client(MetricsConfig config);
MetricsClient install_global_metrics(MetricsClient client);
void disable_global_metrics();
std::optional<MetricsClient> global_metrics_client();

tl::expected<void, MetricsError> metrics_counter_add(const MetricsClient& client, std::string_view name,
                                                     std::int64_t inc, const MetricTags& tags);
tl::expected<void, MetricsError> metrics_record_duration(const MetricsClient& client, std::string_view name,
                                                         std::uint64_t seconds, std::uint32_t nanos,
                                                         const MetricTags& tags);
// Leaves the process-wide slot when it holds this client, flushes the
// client's own meter provider and then shuts it down.
tl::expected<void, MetricsError> metrics_client_shutdown(const MetricsClient& client);

// The process-wide slot: samples waiting for a client, the installed
// client, or metrics turned off.
enum class MetricsSlotState { Buffering, Installed, Disabled };
MetricsSlotState metrics_slot_state();
bool metrics_slot_holds(const MetricsClient& client);

// The pieces of the rules above, for their callers and tests.
Temporality metrics_temporality(const OtelExporter& exporter);
std::chrono::milliseconds metrics_export_interval(std::optional<std::chrono::milliseconds> configured);
double duration_millis(std::uint64_t seconds, std::uint32_t nanos);
const std::vector<double>& duration_bounds(std::string_view name);
Attributes metrics_resource(const MetricsConfig& config);

}  // namespace tarvo::otel
