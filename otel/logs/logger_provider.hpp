#pragma once

// The logs pipeline: log records queued (bounded) by a batch processor and
// exported in batches from a worker thread of its own, under the network
// policy; its parameters follow the standard OTEL_BLRP_* variables. A full
// queue drops new records; a failed batch is dropped.

#include "common/concurrency/thread.hpp"
#include "otel/export/policy_checked_exporter.hpp"
#include "otel/trace/span.hpp"

#include <opentelemetry/proto/collector/logs/v1/logs_service.pb.h>
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::otel {

struct LogRecordData {
  std::uint64_t time_unix_nano = 0;
  std::uint64_t observed_time_unix_nano = 0;
  int severity_number = 0;  // OTLP SeverityNumber
  std::string severity_text;
  std::string body;
  std::string target;  // the logger's name, the record's scope
};

struct BatchLogConfig {
  std::size_t max_queue_size = 2048;
  std::chrono::milliseconds scheduled_delay{1000};
  std::size_t max_export_batch_size = 512;  // never above max_queue_size
  std::chrono::milliseconds export_timeout{30000};

  // OTEL_BLRP_MAX_QUEUE_SIZE, OTEL_BLRP_SCHEDULE_DELAY,
  // OTEL_BLRP_MAX_EXPORT_BATCH_SIZE, OTEL_BLRP_EXPORT_TIMEOUT.
  static BatchLogConfig from_env();
};

opentelemetry::proto::collector::logs::v1::ExportLogsServiceRequest logs_export_request(
    const std::vector<LogRecordData>& records, const Attributes& resource);

class LoggerProvider {
 public:
  static tl::expected<std::shared_ptr<LoggerProvider>, std::string> start(PolicyCheckedExporter exporter,
                                                                          Attributes resource, BatchLogConfig config);
  // Stops the worker; a worker still in an export is left to end by itself.
  ~LoggerProvider();
  LoggerProvider(const LoggerProvider&) = delete;
  LoggerProvider& operator=(const LoggerProvider&) = delete;

  void emit(LogRecordData record);
  // Every record queued so far exported; the outcome of the last batch.
  ExportResult force_flush();
  // Exports what is queued and stops the worker, waiting at most
  // `timeout`; later records are dropped. A second call fails.
  ExportResult shutdown(std::chrono::milliseconds timeout);
  const Attributes& resource() const;
  const BatchLogConfig& config() const;
  // True on the worker thread: the pipeline's own log lines stay out of it.
  static bool on_worker_thread();

  struct State;

 private:
  explicit LoggerProvider(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
  // Joined by a shutdown that saw it end, else left to end by itself.
  common::NamedThread worker_;
};

}  // namespace tarvo::otel
