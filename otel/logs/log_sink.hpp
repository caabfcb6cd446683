#pragma once

// The bridge from the program's spdlog loggers to the logs pipeline: one
// sink, added to the program's loggers once, that hands every record it
// sees to the logger provider of the moment (none: it drops them). The
// telemetry's own records stay out, so that an export never logs itself
// into the next one.

#include "otel/logs/logger_provider.hpp"

#include <memory>

namespace tarvo::otel {

// Records from now on go to `provider`; null stops them.
void route_logs_to(std::shared_ptr<LoggerProvider> provider);
// The provider records go to now, if any.
std::shared_ptr<LoggerProvider> routed_logger_provider();

}  // namespace tarvo::otel
