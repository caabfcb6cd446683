/*
 * Turns spdlog messages into log records and emits them to the provider routed at that moment. The
 * sink is registered by the first routing call and stays; later calls only swap a weak pointer
 * under a mutex, which the sink locks anew for each message it passes on. Messages from the export
 * worker or from loggers with the telemetry's own name prefixes are dropped before that lookup.
 */
#include "otel/logs/log_sink.hpp"

#include "common/logging/logging.hpp"

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <mutex>

namespace tarvo::otel {
namespace {

std::mutex route_mutex;
// Weak, so that routing does not keep a provider alive: once its last owner lets go, lock() gives
// null and messages are dropped.
std::weak_ptr<LoggerProvider> routed;

// OTLP severity numbers: TRACE 1, DEBUG 5, INFO 9, WARN 13, ERROR 17, FATAL 21.
int severity_number(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return 1;
    case spdlog::level::debug: return 5;
    case spdlog::level::info: return 9;
    case spdlog::level::warn: return 13;
    case spdlog::level::err: return 17;
    case spdlog::level::critical: return 21;
    // Other levels, such as off, give 0, the unspecified severity in OTLP.
    default: return 0;
  }
}

const char* severity_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "FATAL";
    default: return "";
  }
}

bool own_target(std::string_view target) {
  return target.starts_with("tarvo::otel") || target.starts_with("parvi_otel") ||
         target.starts_with("tarvo::http_client") || target.starts_with("parvi_http_client");
}

class ProviderSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    // Catches what is logged under other names during an export, which the name check below would
    // let through.
    if (LoggerProvider::on_worker_thread()) return;
    const std::string_view target(message.logger_name.data(), message.logger_name.size());
    if (own_target(target)) return;
    auto provider = routed_logger_provider();
    if (!provider) return;
    LogRecordData record;
    const auto since_epoch = message.time.time_since_epoch();
    record.time_unix_nano =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    record.observed_time_unix_nano = unix_nanos_now();
    record.severity_number = severity_number(message.level);
    record.severity_text = severity_text(message.level);
    record.body.assign(message.payload.data(), message.payload.size());
    record.target = std::string(target);
    provider->emit(std::move(record));
  }
  void flush_() override {}
};

}  // namespace

void route_logs_to(std::shared_ptr<LoggerProvider> provider) {
  static std::once_flag added;
  // A second registration would emit each message twice.
  std::call_once(added, [] { common::add_log_sink(std::make_shared<ProviderSink>()); });
  std::lock_guard lock(route_mutex);
  routed = provider;
}

std::shared_ptr<LoggerProvider> routed_logger_provider() {
  std::lock_guard lock(route_mutex);
  return routed.lock();
}

}  // namespace tarvo::otel
