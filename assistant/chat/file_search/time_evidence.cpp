/*
 * Turns instants into evidence objects and RFC 3339 texts, and filters evidence lists by a time
 * window. Whole seconds pass a range check first and give no text outside it, while the clock
 * overload formats directly and adds the fraction itself.
 */
#include "assistant/chat/file_search/time_evidence.hpp"

#include "assistant/records/local_day_bounds.hpp"
#include "common/time/time.hpp"

#include <fmt/format.h>

namespace tarvo::assistant {

namespace {

using namespace std::chrono;
using nlohmann::json;

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the years RFC 3339 can
// write.
constexpr std::int64_t kFirstWritable = -62167219200;
constexpr std::int64_t kLastWritable = 253402300799;

bool writable(std::int64_t seconds) { return seconds >= kFirstWritable && seconds <= kLastWritable; }

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Where LocalDateTime::text() ends its seconds: "YYYY-MM-DDTHH:MM:SS".
constexpr std::size_t kSecondsEnd = 19;

}  // namespace

json format_file_time(std::int64_t seconds, std::string_view source) {
  json evidence = json::object();
  evidence["timestamp"] = seconds;
  evidence["source"] = source;
  std::optional<std::string> utc;
  if (writable(seconds)) {
    // The zero offset makes this text UTC; the local text below applies the same range check, so
    // out of range both members are null and the timestamp still stands.
    utc = LocalDateTime{sys_seconds(std::chrono::seconds(seconds)), std::chrono::seconds(0)}.text();
  }
  evidence["time_utc"] = text_or_null(utc);
  evidence["time_local"] = text_or_null(local_time_text(seconds));
  return evidence;
}

std::optional<std::string> local_time_text(std::int64_t seconds) {
  if (!writable(seconds)) return std::nullopt;
  return local_date_time(sys_seconds(std::chrono::seconds(seconds))).text();
}

std::string local_time_text(system_clock::time_point time) {
  // Rounding down, not toward zero, keeps the remainder non-negative before 1970: -0.25 s becomes
  // second -1 plus 750000000 ns, written ".750".
  const auto whole = floor<std::chrono::seconds>(time);
  std::string text = local_date_time(whole).text();
  const auto nanos = duration_cast<nanoseconds>(time - whole).count();
  std::string fraction;
  switch (common::exact_fraction(time)) {
    case common::SecondsFraction::None:
      break;
    case common::SecondsFraction::Millis:
      fraction = fmt::format(".{:03}", nanos / 1000000);
      break;
    case common::SecondsFraction::Micros:
      fraction = fmt::format(".{:06}", nanos / 1000);
      break;
    case common::SecondsFraction::Nanos:
      fraction = fmt::format(".{:09}", nanos);
      break;
  }
  // The fraction belongs between the seconds and the offset: "2024-05-01T14:34:56+02:00" with 250
  // ms becomes "2024-05-01T14:34:56.250+02:00".
  if (text.size() >= kSecondsEnd) text.insert(kSecondsEnd, fraction);
  return text;
}

// A value that is not an array is left untouched. Kept items are moved into a new array that
// replaces the old one at the end.
void retain_evidence_in_window(json& evidence, std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  if (!evidence.is_array()) return;
  json kept = json::array();
  for (json& item : evidence) {
    if (!item.is_object()) continue;
    const auto stamp = item.find("timestamp");
    if (stamp == item.end()) continue;
    std::int64_t value = 0;
    // The unsigned test comes first because the JSON library's integer test accepts unsigned
    // numbers too. A value above INT64_MAX is dropped, since the cast would turn it negative and
    // could place it before the window's end.
    if (stamp->is_number_unsigned()) {
      const auto unsigned_value = stamp->get<std::uint64_t>();
      if (unsigned_value > static_cast<std::uint64_t>(INT64_MAX)) continue;
      value = static_cast<std::int64_t>(unsigned_value);
    } else if (stamp->is_number_integer()) {
      value = stamp->get<std::int64_t>();
    } else {
      continue;
    }
    if (start && value < *start) continue;
    // The end is exclusive: with bounds 100 and 200, a stamp of 100 stays and one of 200 goes, so
    // adjoining windows never share an item.
    if (end && value >= *end) continue;
    kept.push_back(std::move(item));
  }
  evidence = std::move(kept);
}

}  // namespace tarvo::assistant
