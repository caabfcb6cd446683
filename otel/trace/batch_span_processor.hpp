#pragma once

// Finished spans queued (bounded) and exported in batches, by a worker
// thread of its own or by a task of a multi-threaded async runtime. A full
// queue drops new spans; a failed batch is dropped, never sent again.

#include "common/concurrency/async_runtime.hpp"
#include "otel/trace/span.hpp"
#include "otel/trace/span_export.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace tarvo::otel {

struct BatchConfig {
  std::size_t max_queue_size = 2048;
  std::chrono::milliseconds scheduled_delay{5000};
  std::size_t max_export_batch_size = 512;  // never above max_queue_size
  std::chrono::milliseconds export_timeout{30000};
  std::size_t max_concurrent_exports = 1;

  // The OTEL_BSP_* variables; a queue size of 0 keeps the default.
  static BatchConfig from_env();
};

enum class BatchDriver { WorkerThread, RuntimeTask };

class BatchSpanProcessor final : public SpanProcessor {
 public:
  // RuntimeTask needs `runtime`; its worker task is spawned at once.
  static tl::expected<std::shared_ptr<BatchSpanProcessor>, std::string> start(SpanExporter exporter, BatchConfig config, BatchDriver driver,
                                                   std::shared_ptr<common::AsyncRuntime> runtime = nullptr);
  ~BatchSpanProcessor() override;

  void on_start(SpanData&, const SpanContext&) override {}
  void on_end(const SpanData& span) override;
  // Every span queued so far exported; the outcome of the last batch.
  ExportResult force_flush() override;
  ExportResult shutdown() override;

  BatchDriver driver() const;
  const BatchConfig& config() const;
  std::size_t dropped_spans() const;

  struct State;

 private:
  explicit BatchSpanProcessor(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tarvo::otel
