#include "assistant/chat/file_search/file_search_request.hpp"

#include "assistant/answer/output_text.hpp"
#include "assistant/chat/file_search/date_text.hpp"
#include "assistant/records/local_day_bounds.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <algorithm>

namespace tarvo::assistant {

namespace {

using namespace std::chrono;
using nlohmann::json;

const json* member(const json& arguments, std::string_view name) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find(name);
  return found == arguments.end() ? nullptr : &*found;
}

const std::string* text_member(const json& arguments, std::string_view name) {
  const json* value = member(arguments, name);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A JSON integer of 0 or more (up to the largest unsigned 64-bit value).
std::optional<std::uint64_t> count_member(const json& arguments, std::string_view name) {
  const json* value = member(arguments, name);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    if (number >= 0) return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

std::vector<std::string> read_extensions(const json& arguments) {
  std::vector<std::string> extensions;
  const json* list = member(arguments, "extensions");
  if (list == nullptr || !list->is_array()) return extensions;
  auto next = list->begin();
  while (auto extension = next_normalized_extension(next, list->end())) extensions.push_back(std::move(*extension));
  return extensions;
}

void read_name_filters(const json& arguments, FileSearchRequest& request) {
  if (const std::string* contains = text_member(arguments, "name_contains"); contains && !contains->empty()) {
    request.substring = common::to_lower_full(*contains);
  }
  const std::string* pattern = text_member(arguments, "name_regex");
  if (pattern == nullptr || pattern->empty()) return;
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  auto compiled = std::make_shared<const RE2>(*pattern, options);
  if (compiled->ok()) {
    request.name_regex = std::move(compiled);
    request.substring.reset();
    return;
  }
  request.regex_did_not_compile = true;
  if (!request.substring) request.substring = common::to_lower_full(*pattern);
}

std::string date_text(year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

tl::expected<year_month_day, std::string> resolve_day(const std::string& text, system_clock::time_point now) {
  if (text != "today" && text != "yesterday") return parse_calendar_day(text);
  const LocalDateTime local = local_date_time(floor<seconds>(now));
  const year_month_day today(floor<days>(local.instant + local.utc_offset));
  if (text == "today") return today;
  if (today == year::min() / January / 1) return tl::unexpected(std::string(kInvalidDate));
  return year_month_day(sys_days(today) - days(1));
}

tl::expected<void, std::string> read_window(const json& arguments, FileSearchRequest& request) {
  const std::string* day = text_member(arguments, "day");
  if (day != nullptr) {
    if (text_member(arguments, "time_after") != nullptr || text_member(arguments, "time_before") != nullptr) {
      return tl::unexpected(std::string(kDayWithBounds));
    }
    const year_month_day date = TRY(resolve_day(*day, request.local_now));
    const DayBounds bounds = TRY(local_day_bounds(date));
    request.window_start = bounds.start.instant.time_since_epoch().count();
    request.window_end = bounds.end.instant.time_since_epoch().count();
    request.day = date_text(date);
  } else {
    request.window_start = TRY(parse_time_arg(arguments, "time_after"));
    request.window_end = TRY(parse_time_arg(arguments, "time_before"));
  }
  if (request.window_start && request.window_end && *request.window_start >= *request.window_end) {
    return tl::unexpected(std::string(kWindowReversed));
  }
  return {};
}

}  // namespace

tl::expected<std::optional<std::int64_t>, std::string> parse_time_arg(const json& arguments, std::string_view name) {
  const std::string* text = text_member(arguments, name);
  if (text == nullptr) return std::nullopt;
  return TRY(parse_rfc3339_seconds(*text));
}

tl::expected<FileSearchRequest, std::string> read_file_search_request(const json& arguments,
                                                                      std::vector<std::filesystem::path> roots) {
  return read_file_search_request(arguments, std::move(roots), system_clock::now());
}

tl::expected<FileSearchRequest, std::string> read_file_search_request(const json& arguments,
                                                                      std::vector<std::filesystem::path> roots,
                                                                      system_clock::time_point now) {
  FileSearchRequest request;
  request.roots = std::move(roots);
  request.extensions = read_extensions(arguments);
  read_name_filters(arguments, request);

  request.min_size = count_member(arguments, "min_size_bytes");
  request.max_size = count_member(arguments, "max_size_bytes");
  if (request.min_size && request.max_size && *request.max_size < *request.min_size) {
    return tl::unexpected(std::string(kSizeBoundsReversed));
  }

  request.has_window = text_member(arguments, "day") != nullptr || text_member(arguments, "time_after") != nullptr ||
                       text_member(arguments, "time_before") != nullptr;
  if (const std::string* field = text_member(arguments, "time_field")) {
    if (*field != "modified" && *field != "created" && *field != "indexed" && *field != "downloaded") {
      return tl::unexpected(std::string(kInvalidTimeField));
    }
    request.time_field = *field;
  } else if (request.has_window) {
    request.time_field = "modified";
  }

  request.local_now = now;
  TRY(read_window(arguments, request));

  if (const std::string* label = text_member(arguments, "doc_type")) request.doc_type = *label;
  if (const std::string* label = text_member(arguments, "topic_cluster")) request.topic_cluster = *label;
  if (const std::string* order = text_member(arguments, "sort_by")) request.sort_by = *order;
  if (const auto depth = count_member(arguments, "max_depth")) {
    request.max_depth = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*depth, 1, kMaxDepthLimit));
  }
  if (const json* hidden = member(arguments, "include_hidden"); hidden && hidden->is_boolean()) {
    request.include_hidden = hidden->get<bool>();
  }
  request.offset = count_member(arguments, "offset").value_or(0);
  const std::uint64_t limit = count_member(arguments, "limit").value_or(0);
  request.limit = limit == 0 ? kDefaultPageLimit : std::min(limit, kPageLimitCap);
  return request;
}

}  // namespace tarvo::assistant
