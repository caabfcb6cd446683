// Feeds arbitrary text to parse_rfc3339: backend times are stored and sent on,
// so an accepted time must format back and read to the same instant, and a
// field out of range (month 13, hour 24, offset +24:00) must not carry over.

#include "common/time/time.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace tarvo::common;
namespace chr = std::chrono;

void require(bool ok) {
  if (!ok) std::abort();
}

int two(std::string_view text, size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

void check_round_trip(SystemTime time, SecondsFraction fraction, SystemTime expected) {
  const std::string text = format_rfc3339(time, fraction);
  auto again = parse_rfc3339(text);
  require(again.has_value() && *again == expected);
  require(format_rfc3339(*again, fraction) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_rfc3339(text);
  if (!parsed) return 0;
  const SystemTime time = *parsed;

  // The fields the text shows must all be in range, whatever the parser did.
  require(text.size() >= 20);
  const int month = two(text, 5), day = two(text, 8), hour = two(text, 11), minute = two(text, 14),
            second = two(text, 17);
  require(month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 59);

  // Undo the offset and the instant must show the same wall-clock fields.
  const size_t zone = text.find_first_of("zZ+-", 19);
  require(zone != std::string_view::npos);
  chr::seconds offset{0};
  if (text[zone] == '+' || text[zone] == '-') {
    require(text.size() == zone + 6);
    const int offset_hours = two(text, zone + 1), offset_mins = two(text, zone + 4);
    require(offset_hours <= 23 && offset_mins <= 59);
    offset = chr::seconds((offset_hours * 60 + offset_mins) * 60);
    if (text[zone] == '-') offset = -offset;
  } else {
    require(text.size() == zone + 1);
  }
  const auto local = chr::floor<chr::seconds>(time) + offset;
  // The local wall clock may lie just outside the clock's range; compare it
  // by days and seconds, never through nanoseconds.
  const auto local_days = chr::floor<chr::days>(local);
  const chr::year_month_day date{local_days};
  const auto second_of_day = (local - local_days).count();
  require(static_cast<int>(date.year()) == std::stoi(std::string(text.substr(0, 4))));
  require(static_cast<unsigned>(date.month()) == static_cast<unsigned>(month));
  require(static_cast<unsigned>(date.day()) == static_cast<unsigned>(day));
  require(second_of_day == hour * 3'600 + minute * 60 + second);

  check_round_trip(time, exact_fraction(time), time);
  check_round_trip(time, SecondsFraction::Nanos, time);
  // Cutting the fraction moves a time towards the past; in the clock's first
  // second that leaves the range, and the text is rightly refused.
  if (time < SystemTime::min() + chr::seconds(1)) return 0;
  check_round_trip(time, SecondsFraction::Micros, chr::floor<chr::microseconds>(time));
  check_round_trip(time, SecondsFraction::Millis, chr::floor<chr::milliseconds>(time));
  check_round_trip(time, SecondsFraction::None, chr::floor<chr::seconds>(time));

  auto whole = from_unix_seconds(unix_seconds(time));
  require(whole.has_value() && *whole == chr::floor<chr::seconds>(time));
  return 0;
}
