#pragma once

// The harness's "await_event" line: lets a script wait for an event the
// program emits, by its name and some members of its payload.
//
//   {"await_event": "tarvo://chat-stream", "match": {"kind": "text_delta", "stream_id": "s2"}, "timeout_ms": 5000}
//
// An event matches when its name is the one awaited and its payload is an
// object holding every member of "match" with an equal value (other members
// may be there too; an empty or absent "match" takes any payload). As with log lines,
// each await takes the oldest matching event that no earlier await took, so
// an event emitted before the script asked for it is not missed, and two
// awaits of one event need two events.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::harness {

// True when `payload` is an object holding every member of `match` with an
// equal value; any payload matches an empty `match`.
bool payload_matches(const nlohmann::json& payload, const nlohmann::json& match);

class EventWatch {
 public:
  // Records one emitted event: its name, its payload and the line the
  // harness printed for it.
  void seen(std::string name, nlohmann::json payload, std::string line);

  // The printed line of the event taken; nullopt when none came within
  // `timeout`.
  std::optional<std::string> await(std::string_view name, const nlohmann::json& match,
                                   std::chrono::milliseconds timeout);

 private:
  struct Seen {
    std::string name;
    nlohmann::json payload;
    std::string line;
  };

  std::mutex mutex_;
  std::condition_variable emitted_;
  std::deque<Seen> untaken_;
};

}  // namespace tarvo::harness
