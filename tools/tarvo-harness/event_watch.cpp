/*
 * Keeps emitted events in a bounded queue and hands each to at most one waiting caller. seen
 * appends and wakes the waiters; await searches from the oldest event, removes the first match and
 * returns its printed line.
 */
#include "tools/tarvo-harness/event_watch.hpp"

#include <algorithm>
#include <utility>

namespace tarvo::harness {

namespace {

// Events no await has taken are kept up to this many, the oldest dropped
// first.
constexpr std::size_t kKeptEvents = 10000;

}  // namespace

bool payload_matches(const nlohmann::json& payload, const nlohmann::json& match) {
  // Only an empty object matches everything; a null match fails the next test.
  if (match.is_object() && match.empty()) return true;
  if (!payload.is_object() || !match.is_object()) return false;
  return std::all_of(match.items().begin(), match.items().end(), [&](const auto& member) {
    const auto found = payload.find(member.key());
    return found != payload.end() && *found == member.value();
  });
}

void EventWatch::seen(std::string name, nlohmann::json payload, std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (untaken_.size() == kKeptEvents) untaken_.pop_front();
    untaken_.push_back(Seen{std::move(name), std::move(payload), std::move(line)});
  }
  // Wakes all waiters, since each may want a different event.
  emitted_.notify_all();
}

std::optional<std::string> EventWatch::await(std::string_view name, const nlohmann::json& match,
                                             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  std::optional<std::string> taken;
  // The predicate runs under the lock and before any sleep, so a kept event is taken at once and
  // no two awaits can take the same one.
  emitted_.wait_until(lock, deadline, [&] {
    auto found = std::find_if(untaken_.begin(), untaken_.end(), [&](const Seen& event) {
      return event.name == name && payload_matches(event.payload, match);
    });
    if (found == untaken_.end()) return false;
    taken = std::move(found->line);
    untaken_.erase(found);
    return true;
  });
  return taken;
}

}  // namespace tarvo::harness
