// See event_stream_lines.hpp.

#include "assistant/stream/event_stream_lines.hpp"

#include "common/json/json_member.hpp"
#include "common/json/json_reader.hpp"
#include "common/text/unicode.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarvo::assistant {
namespace {

using json = nlohmann::json;

// Past this length a line is given room for the longest one allowed.
constexpr std::size_t kLongLine = std::size_t{1} << 20;

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace

EventStreamLines::Take EventStreamLines::take(std::string_view bytes, std::size_t& taken) {
  taken = 0;
  if (bytes.empty()) return Take::kMore;
  const void* feed = std::memchr(bytes.data(), '\n', bytes.size());
  const std::size_t take = feed ? static_cast<const char*>(feed) - bytes.data() + 1 : bytes.size();
  const std::size_t content = take - (feed ? 1 : 0);
  if (!long_line_ && line_.size() + content > kStreamLineLimit) {
    // The line never needs more than this: what would pass it ends it.
    line_.reserve(kStreamLongestLine);
    long_line_.emplace();
    long_line_->start(line_);
  }
  if (long_line_) {
    // Fed no more than the limit leaves room for, so a line that is not
    // shortened ends at the limit instead of growing past it.
    std::string_view rest = bytes.substr(0, content);
    while (!rest.empty()) {
      const std::size_t room = line_.size() <= kStreamLineLimit ? kStreamLineLimit + 1 - line_.size() : 1;
      const std::size_t piece = std::min(rest.size(), room);
      long_line_->append(line_, rest.substr(0, piece));
      rest.remove_prefix(piece);
      taken += piece;
      if (line_.size() > kStreamLineLimit) {
        drop();
        return Take::kTooLong;
      }
    }
    if (feed) line_ += '\n';
  } else {
    if (line_.size() + take > kLongLine && line_.capacity() < kStreamLongestLine) {
      // Room for the longest line at once: growing a long line step by step
      // would hold the old copy and the new one together.
      line_.reserve(kStreamLongestLine);
    }
    line_.append(bytes.data(), take);
  }
  taken = take;
  if (feed) {
    long_line_.reset();
    return Take::kLine;
  }
  return Take::kMore;
}

std::string EventStreamLines::release_line() {
  long_line_.reset();
  return std::exchange(line_, {});
}

void EventStreamLines::drop() {
  long_line_.reset();
  // Not cleared in place: the memory of a long line goes with it.
  line_ = std::string();
}

std::optional<json> event_of_line(std::string_view line) {
  // A few bad bytes must not cost the event they sit in (and with it the
  // answer): they read as U+FFFD, as lone surrogates do.
  std::string repaired;
  if (!common::is_valid_utf8(line)) {
    repaired = common::lossy_utf8(line);
    line = repaired;
  }
  constexpr std::string_view kData = "data:";
  if (!line.starts_with(kData)) return std::nullopt;
  const auto payload = trim(line.substr(kData.size()));
  if (payload.empty() || payload == "[DONE]") return std::nullopt;
  json event = common::parse_model_json_or_discarded(payload);
  if (event.is_discarded()) return std::nullopt;
  const auto* type = common::json_string_member(event, "type");
  if (type && *type == "keepalive") return std::nullopt;
  return event;
}

bool take_sequence_number(std::optional<std::uint64_t>& last, const json& event) {
  const json* sequence = common::json_member(event, "sequence_number");
  if (!sequence || !sequence->is_number_unsigned()) return true;
  const auto number = sequence->get<std::uint64_t>();
  if (last && number <= *last) return false;
  last = number;
  return true;
}

}  // namespace tarvo::assistant
