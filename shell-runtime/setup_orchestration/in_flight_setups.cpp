/*
 * Lets concurrent callers with one key share a single run. run_merged_setup either finds an entry
 * in the process-wide table and waits on it, or registers its own, runs, stores the outcome and
 * takes the entry out again. Waiters hold a shared_ptr, so an entry outlives its removal from the
 * table. The table's mutex is released before an entry's mutex is taken.
 */
#include "shell-runtime/setup_orchestration/in_flight_setups.hpp"

#include "shell-runtime/setup_records/setup_error_report.hpp"

namespace tarvo::shell_runtime {

InFlightSetups& in_flight_setups() {
  static InFlightSetups table;
  return table;
}

std::shared_ptr<InFlightSetup> register_in_flight_setup(InFlightSetups& table, const std::string& key,
                                                        std::shared_ptr<InFlightSetup> entry) {
  auto& slot = table.entries[key];
  // After the swap, entry holds what was registered under the key before, or null for a new key.
  std::swap(slot, entry);
  return entry;
}

std::shared_ptr<InFlightSetup> remove_in_flight_setup(InFlightSetups& table, const std::string& key) {
  const auto found = table.entries.find(key);
  if (found == table.entries.end()) return nullptr;
  auto entry = std::move(found->second);
  table.entries.erase(found);
  return entry;
}

tl::expected<void, SetupError> await_in_flight_setup(InFlightSetup& entry) {
  std::unique_lock lock(entry.mutex);
  // The predicate also covers an outcome stored before the wait began, and spurious wake-ups.
  entry.finished.wait(lock, [&] { return entry.outcome.has_value(); });
  const InFlightOutcome& outcome = *entry.outcome;
  if (outcome.succeeded) return {};
  if (!outcome.code) return tl::unexpected(SetupError(outcome.text));
  return tl::unexpected(setup_failure(*outcome.code, outcome.text));
}

void finish_in_flight_setup(InFlightSetup& entry, const tl::expected<void, SetupError>& outcome) {
  InFlightOutcome stored;
  if (!outcome) {
    stored.succeeded = false;
    if (auto failure = find_setup_failure(outcome.error())) {
      stored.code = failure->code;
      stored.text = failure->message;
    } else {
      stored.text = outcome.error().full();
    }
  }
  {
    std::lock_guard lock(entry.mutex);
    entry.outcome = std::move(stored);
  }
  entry.finished.notify_all();
}

tl::expected<void, SetupError> run_merged_setup(const std::string& key,
                                                const std::function<tl::expected<void, SetupError>()>& run) {
  InFlightSetups& table = in_flight_setups();
  std::shared_ptr<InFlightSetup> running;
  std::shared_ptr<InFlightSetup> entry;
  {
    // Lookup and insert share one lock, so two callers cannot both become the one that runs.
    std::lock_guard lock(table.mutex);
    if (const auto found = table.entries.find(key); found != table.entries.end()) {
      running = found->second;
    } else {
      entry = std::make_shared<InFlightSetup>();
      register_in_flight_setup(table, key, entry);
    }
  }
  if (running) return await_in_flight_setup(*running);
  auto outcome = run();
  // Finishing comes before removal: a caller that finds the entry in between gets this outcome at
  // once instead of starting a second run.
  finish_in_flight_setup(*entry, outcome);
  {
    std::lock_guard lock(table.mutex);
    if (const auto found = table.entries.find(key); found != table.entries.end() && found->second == entry) {
      remove_in_flight_setup(table, key);
    }
  }
  return outcome;
}

}  // namespace tarvo::shell_runtime
