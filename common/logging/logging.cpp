/*
 * Keeps one process-wide registry of loggers by target, all writing into a single distributing
 * sink. Loggers work before init_logging(), on standard error; that call then swaps the sinks and
 * resets the level of each existing logger. The registry's mutex guards the logger map, the filter
 * and the list of added sinks, while the distributing sink does its own locking.
 */
#include "common/logging/logging.hpp"

#include "common/config_env.hpp"
#include "common/logging/log_filter.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tarvo::common {

namespace {

constexpr std::string_view kFilterVariable = "TARVO_LOG";
// %^ and %$ bound the coloured part, here the level alone. The Z is literal text and holds true
// only because make_formatter() asks for UTC.
constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v";

std::unique_ptr<spdlog::formatter> make_formatter() {
  return std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc);
}

// Colour codes only for a terminal: a log sent to a file or a pipe is read
// as text.
bool colour_wanted(LogStream stream) {
  // An empty NO_COLOR counts as unset.
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') return false;
  return ::isatty(stream == LogStream::Stdout ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

// The configured variable wins over the fallback. Text that does not parse is passed over silently
// for the next choice.
LogFilter configured_filter(std::string_view fallback = kDefaultLogFilter) {
  if (const auto text = ConfigEnv::instance().get(kFilterVariable)) {
    if (auto parsed = LogFilter::parse(*text)) return *std::move(parsed);
  }
  if (auto parsed = LogFilter::parse(fallback)) return *std::move(parsed);
  return LogFilter::default_filter();
}

spdlog::sink_ptr stream_sink(LogStream stream) {
  const auto mode = colour_wanted(stream) ? spdlog::color_mode::always : spdlog::color_mode::never;
  spdlog::sink_ptr sink;
  if (stream == LogStream::Stdout) {
    sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(mode);
  } else {
    sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(mode);
  }
  sink->set_formatter(make_formatter());
  return sink;
}

// Every logger writes into one distributing sink, so replacing the real sinks
// in init_logging() reaches loggers that already exist.
class LogRegistry {
 public:
  LogRegistry() : fan_out_(std::make_shared<spdlog::sinks::dist_sink_mt>()), filter_(configured_filter()) {
    fan_out_->set_sinks({stream_sink(LogStream::Stderr)});
  }

  std::shared_ptr<spdlog::logger> get(std::string_view target) {
    std::lock_guard lock(mutex_);
    // std::less<> lets the map be searched by string_view without building a string.
    auto it = loggers_.find(target);
    if (it == loggers_.end()) {
      auto created = std::make_shared<spdlog::logger>(std::string(target), fan_out_);
      // The level is computed once, at creation; configure() recomputes it when the filter
      // changes.
      created->set_level(filter_.level_for(target));
      created->flush_on(spdlog::level::warn);
      it = loggers_.emplace(std::string(target), std::move(created)).first;
    }
    return it->second;
  }

  // Returns the text of a failure to open the log file, if any.
  std::optional<std::string> configure(const LoggingOptions& options) {
    // The new sinks are built before the lock is taken, so opening the file does not hold up
    // get(). If the file fails, the stream sink is still installed.
    std::vector<spdlog::sink_ptr> sinks{stream_sink(options.stream)};
    std::optional<std::string> file_error;
    if (options.log_file) {
      try {
        auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(options.log_file->string());
        file->set_formatter(make_formatter());
        sinks.push_back(std::move(file));
      } catch (const spdlog::spdlog_ex& e) {
        file_error = e.what();
      }
    }
    std::lock_guard lock(mutex_);
    // set_sinks() replaces the whole list, so sinks from add() must be appended again or they
    // would be lost.
    sinks.insert(sinks.end(), added_.begin(), added_.end());
    fan_out_->set_sinks(std::move(sinks));
    filter_ = configured_filter(options.default_filter);
    for (auto& [target, existing] : loggers_) existing->set_level(filter_.level_for(target));
    return file_error;
  }

  // Remembers the sink for later configure() calls as well as attaching it now. No formatter is
  // set here, so the sink keeps its own.
  void add(spdlog::sink_ptr sink) {
    std::lock_guard lock(mutex_);
    added_.push_back(sink);
    fan_out_->add_sink(std::move(sink));
  }

  // Needs no registry lock: the pointer is not reassigned after construction and the sink locks
  // itself.
  void flush() { fan_out_->flush(); }

 private:
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out_;
  std::mutex mutex_;
  LogFilter filter_;
  std::vector<spdlog::sink_ptr> added_;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers_;
};

// Never destroyed: detached workers may still log while the process exits.
LogRegistry& registry() {
  static LogRegistry* instance = new LogRegistry;
  return *instance;
}

}  // namespace

void init_logging(const LoggingOptions& options) {
  // The warning is logged after configure() has returned, because logger() takes the same
  // non-recursive mutex. By then it reaches the newly chosen stream. An error implies that
  // log_file is set, so the dereference holds.
  if (auto error = registry().configure(options)) {
    logger("tarvo::common")->warn("log file {} not opened: {}", options.log_file->string(), *error);
  }
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) { return registry().get(target); }

void add_log_sink(spdlog::sink_ptr sink) { registry().add(std::move(sink)); }

void flush_logs() { registry().flush(); }

}  // namespace tarvo::common
