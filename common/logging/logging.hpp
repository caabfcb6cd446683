#pragma once

// The log: one named spdlog logger per component target ("tarvo::store",
// "tarvo::account", ...), all writing through the same sinks.
//
// Levels come from the filter variable TARVO_LOG (see log_filter.hpp for the
// directives); when it is unset or does not parse, the program's default
// filter applies ("warn,tarvo=info" unless it names another).
// Colour codes only reach a stream that is a terminal, and a non-empty
// NO_COLOR turns them off there too. Lines go to standard error by
// default: the helper programs speak their protocols on standard output.

#include "common/logging/log_filter.hpp"

#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::common {

enum class LogStream { Stderr, Stdout };

struct LoggingOptions {
  LogStream stream = LogStream::Stderr;
  // Lines are also appended to this file (without colour codes).
  std::optional<std::filesystem::path> log_file;
  // The filter when TARVO_LOG is unset or does not parse.
  std::string default_filter{kDefaultLogFilter};
};

// Sets the sinks and reads the level filter. Loggers handed out before keep
// working and follow the new sinks and levels. A log file that cannot be
// opened is reported as a warning line; logging to the stream goes on.
void init_logging(const LoggingOptions& options = {});

// The logger of `target`, created on first use. Before init_logging() it
// writes to standard error with the filter of the moment.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Adds a sink that every logger writes to beside the stream and the file,
// and that init_logging() keeps; for a program that watches its own log.
void add_log_sink(spdlog::sink_ptr sink);

// Writes out whatever the sinks still buffer; for shutdown.
void flush_logs();

}  // namespace tarvo::common
