/*
 * Parses comma-separated directives into a default level and a list of target levels, then picks
 * the level for a target by the longest directive covering it. The list keeps the written order,
 * which level_for() relies on to let a later duplicate win. One bad directive discards the whole
 * filter.
 */
#include "common/logging/log_filter.hpp"

#include "common/text/ascii.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace tarvo::common {

namespace {

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// No result is not yet an error: parse() then tries a bare word as a target, so "warning" becomes
// a target at trace.
std::optional<spdlog::level::level_enum> level_named(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, spdlog::level::level_enum>, 6> kLevels{{
      {"trace", spdlog::level::trace},
      {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},
      {"error", spdlog::level::err},
      {"off", spdlog::level::off},
  }};
  for (const auto& [known, level] : kLevels) {
    if (ascii_iequals(name, known)) {
      return level;
    }
  }
  return std::nullopt;
}

bool is_target(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':' || c == '.';
  });
}

// "tarvo::store" covers itself and "tarvo::store::…", nothing else.
bool covers(std::string_view directive_target, std::string_view target) {
  // substr() stops at the end of a shorter target, which then compares unequal. For
  // "tarvo::storefront" the first 12 characters match "tarvo::store", but the next two are "fr",
  // not "::".
  if (target.substr(0, directive_target.size()) != directive_target) return false;
  return target.size() == directive_target.size() || target.substr(directive_target.size(), 2) == "::";
}

}  // namespace

tl::expected<LogFilter, std::string> LogFilter::parse(std::string_view directives) {
  LogFilter filter;
  while (!directives.empty()) {
    const size_t comma = directives.find(',');
    const std::string_view directive = trim_ascii(directives.substr(0, comma));
    directives = comma == std::string_view::npos ? std::string_view() : directives.substr(comma + 1);
    // Empty pieces are skipped, so "warn,,tarvo=info" and a trailing comma parse.
    if (directive.empty()) continue;

    const size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      // Levels are tried before targets, so a target called "info" can only be set with "=".
      if (const auto level = level_named(directive)) {
        filter.default_level_ = *level;
      } else if (is_target(directive)) {
        filter.directives_.push_back({std::string(directive), spdlog::level::trace});
      } else {
        return tl::unexpected(fmt::format("invalid log directive \"{}\"", directive));
      }
      continue;
    }
    const std::string_view target = trim_ascii(directive.substr(0, eq));
    const auto level = level_named(trim_ascii(directive.substr(eq + 1)));
    // The split is at the first "=", so "a=b=info" fails on the level "b=info"; "=info" fails on
    // its empty target.
    if (!is_target(target) || !level) return tl::unexpected(fmt::format("invalid log directive \"{}\"", directive));
    filter.directives_.push_back({std::string(target), *level});
  }
  return filter;
}

// Dereferenced unchecked, so kDefaultLogFilter must stay parseable.
LogFilter LogFilter::default_filter() { return *parse(kDefaultLogFilter); }

// With "warn,tarvo=info,tarvo::store=debug", the target "tarvo::store::schema" is covered by
// lengths 5 and 12 and gets debug, while "other" gets warn.
spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    if (!covers(directive.target, target)) continue;
    // ">=" so that a later directive for the same target replaces an earlier one.
    if (best == nullptr || directive.target.size() >= best->target.size()) best = &directive;
  }
  return best != nullptr ? best->level : default_level_;
}

}  // namespace tarvo::common
