#pragma once

// The level filter of the log, written as directives:
//
//   "warn,tarvo=info,tarvo::store=debug"
//
// A bare level sets the level of every target no directive names; without
// one those targets are off. "target=level" sets a target and everything
// below it ("tarvo::store" covers "tarvo::store::schema", not
// "tarvo::storefront"); the longest matching target wins, and of two
// directives for the same target the later one. A bare target means all of
// its lines (trace). Levels: trace, debug, info, warn, error, off, in any
// letter case.

#include <spdlog/common.h>
#include <tl/expected.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::common {

// Used when no filter is configured or the configured one does not parse:
// warnings from everyone, and information too from our own targets.
inline constexpr std::string_view kDefaultLogFilter = "warn,tarvo=info";

class LogFilter {
 public:
  struct Directive {
    std::string target;
    spdlog::level::level_enum level;
  };

  // Fails with a text naming the first directive that does not parse.
  static tl::expected<LogFilter, std::string> parse(std::string_view directives);
  static LogFilter default_filter();

  spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  spdlog::level::level_enum default_level_ = spdlog::level::off;
  std::vector<Directive> directives_;
};

}  // namespace tarvo::common
