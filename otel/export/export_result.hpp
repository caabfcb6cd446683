#pragma once

// The outcome of one export, the three signals with their fixed texts and
// gRPC methods, and how a collector's answer body is quoted in a failure.

#include <tl/expected.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace tarvo::otel {

enum class Signal { Traces, Logs, Metrics };

struct ExportFailure {
  enum class Kind { Failed, TimedOut, AlreadyShutdown };
  Kind kind = Kind::Failed;
  std::string text;
};
using ExportResult = tl::expected<void, ExportFailure>;

inline ExportResult export_failed(std::string text) {
  return tl::unexpected(ExportFailure{ExportFailure::Kind::Failed, std::move(text)});
}

std::string_view grpc_export_method(Signal signal);
std::string_view timeout_variable(Signal signal);

// The failure text of an HTTP status outside 200-299.
std::string http_status_failure(Signal signal, std::string_view url, long status, std::string_view body);

// The body as a byte string literal: quoted, printable ASCII as itself,
// \t \r \n \" \\ by name, other bytes as \xNN.
std::string debug_bytes(std::string_view bytes);

}  // namespace tarvo::otel
